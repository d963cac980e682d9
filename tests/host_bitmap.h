// The two blocks a picture export hands its host, and the host's to free:
// malloc'd natively, LocalAlloc'd (movable) on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "document/little_endian.h"
#include "plugin/exports.h"

namespace oxlun {

struct HostBitmap {
  OxlunHandle info = nullptr;  // the 40-byte header block
  OxlunHandle bits = nullptr;  // bottom-up BGR rows, each padded to 4 bytes

  HostBitmap() = default;
  HostBitmap(const HostBitmap&) = delete;
  HostBitmap& operator=(const HostBitmap&) = delete;
  ~HostBitmap() { Release(); }

  void Release() {
#if defined(_WIN32)
    if (bits != nullptr) LocalFree(static_cast<HLOCAL>(bits));
    if (info != nullptr) LocalFree(static_cast<HLOCAL>(info));
#else
    std::free(bits);
    std::free(info);
#endif
    bits = nullptr;
    info = nullptr;
  }
};

struct BitmapShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t rowStride = 0;
};

// Reads a locked header block; false when it isn't the uncompressed
// bottom-up 24-bit bitmap the library promises.
inline bool ReadBitmapHeader(const std::uint8_t* h, BitmapShape& shape) {
  auto u32 = [h](std::size_t at) { return GetU32(h + at); };
  const std::uint32_t width = u32(4);
  const std::uint32_t height = u32(8);
  const std::uint32_t planesAndDepth = u32(12);
  if (u32(0) != 40 || width > INT32_MAX || height > INT32_MAX || planesAndDepth != (24u << 16 | 1u) ||
      u32(16) != 0) {
    return false;
  }
  shape.width = width;
  shape.height = height;
  shape.rowStride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  return true;
}

// Reads the header block; false when there is none or it isn't the bitmap the
// library promises. On Windows the block is locked for the read.
inline bool ReadBitmapShape(const HostBitmap& bitmap, BitmapShape& shape) {
  if (bitmap.info == nullptr) return false;
#if defined(_WIN32)
  const auto* header = static_cast<const std::uint8_t*>(LocalLock(static_cast<HLOCAL>(bitmap.info)));
  if (header == nullptr) return false;
  const bool known = ReadBitmapHeader(header, shape);
  LocalUnlock(static_cast<HLOCAL>(bitmap.info));
  return known;
#else
  return ReadBitmapHeader(static_cast<const std::uint8_t*>(bitmap.info), shape);
#endif
}

}  // namespace oxlun

// The two blocks a picture call hands the host, and how a host checks and
// frees them.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

#include "builder/document_builder.h"
#include "tests/cases/bitmap.h"

namespace oxlun::host {

// The slots before a call, so a test can tell which ones were written.
struct HostBitmap {
  static inline HLOCAL const kInfoBefore = reinterpret_cast<HLOCAL>(std::uintptr_t{0x1F0});
  static inline HLOCAL const kBitsBefore = reinterpret_cast<HLOCAL>(std::uintptr_t{0x2F0});
  HLOCAL info = kInfoBefore;
  HLOCAL bits = kBitsBefore;
  bool Untouched() const { return info == kInfoBefore && bits == kBitsBefore; }
};

inline builder::Bytes BlockBytes(HLOCAL block, std::size_t size) {
  if (size == 0) return {};
  auto* p = static_cast<const std::uint8_t*>(LocalLock(block));
  if (p == nullptr) return {};
  builder::Bytes out(p, p + size);
  LocalUnlock(block);
  return out;
}

// Both blocks as the host receives them (unlocked, sized exactly, the header
// and the rows), then freed as a host frees them.
inline void ExpectBlocksAndFree(HostBitmap& bitmap, std::uint32_t width, std::uint32_t height,
                                const builder::Bytes& rows, std::size_t spare) {
  ASSERT_NE(bitmap.info, nullptr);
  ASSERT_NE(bitmap.bits, nullptr);
  ASSERT_FALSE(bitmap.info == HostBitmap::kInfoBefore || bitmap.bits == HostBitmap::kBitsBefore);
  EXPECT_EQ(LocalFlags(bitmap.info) & LMEM_LOCKCOUNT, 0u);
  EXPECT_EQ(LocalFlags(bitmap.bits) & LMEM_LOCKCOUNT, 0u);
  EXPECT_EQ(LocalSize(bitmap.info), 40u);
  EXPECT_EQ(LocalSize(bitmap.bits), rows.size() + spare);
  EXPECT_EQ(BlockBytes(bitmap.info, 40), cases::BitmapHeader(width, height));
  EXPECT_EQ(BlockBytes(bitmap.bits, rows.size()), rows);
  EXPECT_EQ(LocalFree(bitmap.info), nullptr);
  EXPECT_EQ(LocalFree(bitmap.bits), nullptr);
}

}  // namespace oxlun::host

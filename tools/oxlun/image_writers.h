// The two single-picture formats the converter writes, each from rows laid
// out the way the format stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace oxlun::tool {

// zlib's level for every PNG the converter writes, unless --compression says
// otherwise: level 3 writes the sample painting three times faster than
// zlib's default 6, for 8% more bytes.
inline constexpr int kDefaultCompression = 3;

// 8-bit pixels, red, green, blue (and alpha), top row first, `stride` bytes
// from a row to the next; a stride of 0 repeats the one row.
struct PngRows {
  const std::uint8_t* top = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool alpha = false;
};

// A PNG of 8-bit RGB or RGBA at zlib's `compression` level (0 to 9); width
// and height are at least 1. False with `error` set on failure; the stream is
// then in an unknown state and its file is to be discarded.
bool WritePng(std::FILE* file, const PngRows& rows, int compression, std::string& error);

// A BMP file's rows: bottom-up blue, green, red, each row padded to four bytes.
constexpr std::size_t BmpRowStride(std::uint32_t width) {
  return (std::size_t{width} * 3 + 3) & ~std::size_t{3};
}

// A 24-bit .bmp file: the 14-byte file header, the 40-byte information header
// a viewer's bitmap carries, then `rows` (height × BmpRowStride(width) bytes).
bool WriteBmp(std::FILE* file, std::uint32_t width, std::uint32_t height, const std::uint8_t* rows,
              std::string& error);

}  // namespace oxlun::tool

// The two file formats the converter writes, both from the library's own
// bitmap: bottom-up rows of blue, green, red, each row padded to four bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace oxlun::tool {

struct BitmapRef {
  const std::uint8_t* header = nullptr;  // the 40-byte header block
  const std::uint8_t* rows = nullptr;    // first row = bottom of the picture
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t rowStride = 0;
};

// A 24-bit RGB PNG, top row first; width and height are at least 1. False with `error` set on failure; the
// stream is then in an unknown state and its file is to be discarded.
bool WritePng(std::FILE* file, const BitmapRef& bitmap, std::string& error);

// A PNG of 8-bit RGB or RGBA pixels, from rows in blue, green, red (alpha)
// order: `row(y)` gives the y-th row from the top, valid until the next call.
using PngRowSource = std::function<const std::uint8_t*(std::uint32_t y)>;
bool WritePngRows(std::FILE* file, std::uint32_t width, std::uint32_t height, bool alpha,
                  const PngRowSource& row, std::string& error);

// A .bmp file: the 14-byte file header, then the header block and the rows
// exactly as the library gave them.
bool WriteBmp(std::FILE* file, const BitmapRef& bitmap, std::string& error);

}  // namespace oxlun::tool

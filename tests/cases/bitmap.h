// What every picture test compares with: the padded row length and the
// 40-byte header the plug-in hands over, and a little-endian patch for
// documents made to be wrong.
#pragma once

#include <cstddef>
#include <cstdint>

#include "builder/document_builder.h"

namespace oxlun::cases {

inline void PutU32(builder::Bytes& bytes, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// width × 3 rounded up to a multiple of 4.
inline std::size_t Stride(std::size_t width) { return (width * 3 + 3) / 4 * 4; }

inline builder::Bytes BitmapHeader(std::uint32_t width, std::uint32_t height) {
  builder::Bytes header(40, 0);
  PutU32(header, 0, 40);
  PutU32(header, 4, width);
  PutU32(header, 8, height);
  header[12] = 1;   // planes
  header[14] = 24;  // bits per pixel
  return header;
}

}  // namespace oxlun::cases

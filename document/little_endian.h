// Little-endian loads and stores at any byte offset, for the document and the
// headers this library and its hosts read and write.
#pragma once

#include <cstdint>

namespace oxlun {

inline void PutU16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void PutU32(std::uint8_t* p, std::uint32_t v) {
  PutU16(p, v);
  PutU16(p + 2, v >> 16);
}

inline std::uint32_t GetU16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

inline std::uint32_t GetU32(const std::uint8_t* p) { return GetU16(p) | GetU16(p + 2) << 16; }

}  // namespace oxlun

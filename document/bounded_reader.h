// The only way document bytes are read: every access names an offset and a
// length, and anything past the end is refused rather than read as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "document/little_endian.h"

namespace oxlun {

using ByteSpan = std::span<const std::uint8_t>;

// Offsets are 64-bit so that lengths taken from a document can be added
// without wrapping around, even on the 32-bit plug-in.
constexpr bool CheckedAdd(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) {
  if (b > UINT64_MAX - a) return false;
  sum = a + b;
  return true;
}

constexpr bool CheckedMul(std::uint64_t a, std::uint64_t b, std::uint64_t& product) {
  if (a != 0 && b > UINT64_MAX / a) return false;
  product = a * b;
  return true;
}

// A 64-bit quantity as a size this process can address.
constexpr bool ToSize(std::uint64_t value, std::size_t& out) {
  if (value > SIZE_MAX) return false;
  out = static_cast<std::size_t>(value);
  return true;
}

class BoundedReader {
 public:
  explicit BoundedReader(ByteSpan bytes) : bytes_(bytes) {}

  std::uint64_t size() const { return bytes_.size(); }

  bool Fits(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size() && length <= size() - offset;
  }

  bool Slice(std::uint64_t offset, std::uint64_t length, ByteSpan& out) const {
    if (!Fits(offset, length)) return false;
    out = bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    return true;
  }

  bool ReadU8(std::uint64_t offset, std::uint8_t& out) const {
    if (!Fits(offset, 1)) return false;
    out = bytes_[static_cast<std::size_t>(offset)];
    return true;
  }

  bool ReadU16(std::uint64_t offset, std::uint32_t& out) const {
    if (!Fits(offset, 2)) return false;
    out = GetU16(bytes_.data() + offset);
    return true;
  }

  bool ReadU32(std::uint64_t offset, std::uint32_t& out) const {
    if (!Fits(offset, 4)) return false;
    out = GetU32(bytes_.data() + offset);
    return true;
  }

  // True when the bytes at offset are exactly `text` (no NUL compared).
  bool Matches(std::uint64_t offset, const char* text, std::size_t length) const {
    return Fits(offset, length) && std::memcmp(bytes_.data() + offset, text, length) == 0;
  }

 private:
  ByteSpan bytes_;
};

}  // namespace oxlun

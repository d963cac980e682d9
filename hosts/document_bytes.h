// A document as a way in gathers it from its toolkit's stream: a malloc'd
// block that grows as bytes arrive, so that running out of memory is an
// answer rather than an abort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace oxlun {

class DocumentBytes {
 public:
  // Offsets within it stay signed-pointer-sized, as stride arithmetic wants.
  static constexpr std::size_t kLargest = static_cast<std::size_t>(INTPTR_MAX);

  DocumentBytes() = default;
  DocumentBytes(const DocumentBytes&) = delete;
  DocumentBytes& operator=(const DocumentBytes&) = delete;
  ~DocumentBytes() { Release(); }

  // Room for `extra` more bytes, the block at least doubling when it grows;
  // false when that much can't be had.
  bool Reserve(std::size_t extra) {
    if (extra <= capacity_ - size_) return true;
    if (size_ > kLargest - extra) return false;
    const std::size_t needed = size_ + extra;
    std::size_t capacity = capacity_ < kFirst ? kFirst : capacity_;
    while (capacity < needed) capacity = capacity > kLargest / 2 ? needed : capacity * 2;
    auto* grown = static_cast<std::uint8_t*>(std::realloc(data_, capacity));
    if (grown == nullptr) return false;
    data_ = grown;
    capacity_ = capacity;
    return true;
  }

  // Room for exactly `extra` more bytes, for a length known in advance: the
  // block grows to size() + extra and no further.
  bool ReserveExactly(std::size_t extra) {
    if (extra <= capacity_ - size_) return true;
    if (size_ > kLargest - extra) return false;
    auto* grown = static_cast<std::uint8_t*>(std::realloc(data_, size_ + extra));
    if (grown == nullptr) return false;
    data_ = grown;
    capacity_ = size_ + extra;
    return true;
  }

  // Where the next bytes go, and how many were put there.
  std::uint8_t* end() { return data_ + size_; }
  void Commit(std::size_t count) { size_ += count; }

  bool Append(const void* bytes, std::size_t count) {
    if (count == 0) return true;
    if (!Reserve(count)) return false;
    std::memcpy(end(), bytes, count);
    Commit(count);
    return true;
  }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

  void Release() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
  }

 private:
  static constexpr std::size_t kFirst = 4096;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace oxlun

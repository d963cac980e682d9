#include "hosts/document_source.h"

#include <algorithm>
#include <cstring>

namespace oxlun {

ResultCode MemorySource::Read(std::span<std::uint8_t> out, std::size_t& got) {
  got = std::min(out.size(), bytes_.size() - position_);
  if (got != 0) std::memcpy(out.data(), bytes_.data() + position_, got);
  position_ += got;
  return ResultCode::kSuccess;
}

bool MemorySource::KnownLength(std::uint64_t& length) {
  length = bytes_.size();
  return true;
}

bool MemorySource::WholeDocument(ByteSpan& bytes) {
  bytes = bytes_;
  return true;
}

bool FileSource::Open(const char* path) {
  open_ = file_.Open(path);
  return open_;
}

bool FileSource::Borrow(std::uintptr_t descriptor) {
  file_.Borrow(descriptor);
  std::uint64_t size = 0;
  open_ = file_.GetFullSize(size);
  return open_;
}

ResultCode FileSource::Read(std::span<std::uint8_t> out, std::size_t& got) {
  got = 0;
  if (!open_ || !file_.ReadAt(position_, out, got)) return ResultCode::kFileReadError;
  position_ += got;
  return ResultCode::kSuccess;
}

bool FileSource::KnownLength(std::uint64_t& length) { return open_ && file_.GetFullSize(length); }

bool FileSource::WholeDocument(ByteSpan& bytes) {
  std::uint64_t size = 0;
  if (!mapped_) {
    // An empty file maps to nothing; it is read as the empty document it is.
    if (!open_ || !file_.GetFullSize(size) || size == 0 || !view_.Map(file_, size)) return false;
    mapped_ = true;
  }
  bytes = view_.bytes();
  return true;
}

}  // namespace oxlun

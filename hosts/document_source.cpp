/*
 * Serves a document from memory or from a file, either by forward reads or as one span in place.
 * Read moves a position that WholeDocument neither uses nor changes, so the whole can still be had
 * after part has been read.
 */
#include "hosts/document_source.h"

#include <algorithm>
#include <cstring>

namespace oxlun {

ResultCode MemorySource::Read(std::span<std::uint8_t> out, std::size_t& got) {
  // position_ never passes the size, so the subtraction can't wrap; at the end it gives 0.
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

bool FileSource::Borrow(std::uintptr_t descriptor, std::uint64_t start) {
  file_.Borrow(descriptor);
  std::uint64_t size = 0;
  open_ = file_.GetFullSize(size);
  // position_ counts from the file's first byte, not the document's.
  start_ = position_ = start;
  return open_;
}

ResultCode FileSource::Read(std::span<std::uint8_t> out, std::size_t& got) {
  got = 0;
  if (!open_ || !file_.ReadAt(position_, out, got)) return ResultCode::kFileReadError;
  position_ += got;
  return ResultCode::kSuccess;
}

bool FileSource::KnownLength(std::uint64_t& length) {
  std::uint64_t size = 0;
  if (!open_ || !file_.GetFullSize(size)) return false;
  // With a size of 80 and a start of 100 the difference would wrap.
  length = size > start_ ? size - start_ : 0;
  return true;
}

bool FileSource::WholeDocument(ByteSpan& bytes) {
  std::uint64_t size = 0;
  // Mapped on the first successful call and reused after that.
  if (!mapped_) {
    // An empty document maps to nothing; it is read as the empty document it is.
    if (!open_ || !file_.GetFullSize(size) || size <= start_ || !view_.Map(file_, size)) {
      return false;
    }
    mapped_ = true;
  }
  // A view begins on a page; the document where the stream stood.
  bytes = view_.bytes().subspan(static_cast<std::size_t>(start_));
  return true;
}

}  // namespace oxlun

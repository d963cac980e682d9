// A COM stream as a document source: read forward from the stream's start,
// its length from Stat. The stream is held until its last byte is read (or
// the source is gone), so the file behind it can then be renamed or deleted.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstddef>
#include <cstdint>

#include "hosts/document_source.h"

namespace oxlun::wic {

class StreamSource final : public DocumentSource {
 public:
  StreamSource() = default;
  ~StreamSource() override;
  StreamSource(const StreamSource&) = delete;
  StreamSource& operator=(const StreamSource&) = delete;

  // Takes a reference to `stream` and its length; Stat's failure is the
  // stream's answer.
  HRESULT Open(IStream* stream);
  // Lets the stream go, before the source's end if need be; a read after it
  // gets nothing, as at the document's end.
  void Close();

  // Each read starts where the last one ended, wherever others have moved
  // the stream meanwhile. A stream that ends before its length, goes on past
  // it, or hands back more than was asked for is not the document it says
  // it is: kCorruptData.
  ResultCode Read(std::span<std::uint8_t> out, std::size_t& got) override;
  bool KnownLength(std::uint64_t& length) override;

  // The HRESULT behind the last read that failed, for the caller to hand on.
  HRESULT failure() const { return failure_; }
  // Up to the first eight bytes read, which tell whether this is a document.
  ByteSpan firstBytes() const { return ByteSpan(first_, firstCount_); }

 private:
  IStream* stream_ = nullptr;
  std::uint64_t length_ = 0;
  std::uint64_t position_ = 0;
  HRESULT failure_ = S_OK;
  std::uint8_t first_[8] = {};
  std::size_t firstCount_ = 0;
};

}  // namespace oxlun::wic

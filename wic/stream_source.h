// A COM stream as a document source: read forward from the stream's start,
// its length from Stat. The stream is held only as long as the source lives,
// so the file behind it can be renamed or deleted once the source is gone.
#pragma once

#include <windows.h>
#include <objidl.h>

#include "hosts/document_source.h"

namespace oxlun::wic {

class StreamSource final : public DocumentSource {
 public:
  StreamSource() = default;
  ~StreamSource() override;
  StreamSource(const StreamSource&) = delete;
  StreamSource& operator=(const StreamSource&) = delete;

  // Takes a reference to `stream` and moves it to its start.
  HRESULT Open(IStream* stream);
  // Lets the stream go before the source's end; later reads fail.
  void Close();

  ResultCode Read(std::span<std::uint8_t> out, std::size_t& got) override;
  bool KnownLength(std::uint64_t& length) override;

  // The HRESULT behind the last read that failed, for the caller to hand on.
  HRESULT failure() const { return failure_; }

 private:
  IStream* stream_ = nullptr;
  std::uint64_t length_ = 0;
  bool knownLength_ = false;
  HRESULT failure_ = S_OK;
};

}  // namespace oxlun::wic

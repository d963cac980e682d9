// A document read whole from the caller's stream, shared by the decoder and
// its frame; it never changes once read.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstddef>
#include <cstdint>

#include "hosts/document_bytes.h"

namespace oxlun::wic {

class DocumentBytes {
 public:
  // Reads the whole stream from its start, in bounded reads, and the
  // picture's size from its header. Null on failure.
  static HRESULT Read(IStream* stream, DocumentBytes** out);

  void AddRef() { InterlockedIncrement(&references_); }
  void Release() {
    if (InterlockedDecrement(&references_) == 0) delete this;
  }

  const std::uint8_t* bytes() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  DocumentBytes() = default;
  ~DocumentBytes() = default;
  HRESULT ReadBytes(IStream* stream, std::size_t total);
  DocumentBytes(const DocumentBytes&) = delete;
  DocumentBytes& operator=(const DocumentBytes&) = delete;

  LONG references_ = 1;
  oxlun::DocumentBytes bytes_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace oxlun::wic

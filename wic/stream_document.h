// One decoder's document: its stream read through the picture service only
// as far as each answer needs, shared by the decoder, its frame and the
// thumbnails they make, one call at a time.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstdint>

#include "hosts/picture_service.h"
#include "wic/com_object.h"
#include "wic/frame_pixels.h"
#include "wic/hresults.h"
#include "wic/stream_source.h"

namespace oxlun::wic {

class StreamDocument {
 public:
  // Reads the header alone: the picture's size, and whether the stream holds
  // a document at all.
  static HRESULT Open(IStream* stream, StreamDocument** out);

  void AddRef() { InterlockedIncrement(&references_); }
  void Release() {
    if (InterlockedDecrement(&references_) == 0) delete this;
  }

  // From the header; they never change.
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

  // Runs `work` on the service, under the document's lock, and gives its
  // code as the HRESULT a client is to see.
  template <typename Work>
  HRESULT Use(Work&& work, bool preview = false) {
    ScopedLock hold(lock_);
    const ResultCode code = work(service_);
    return preview ? PreviewToHresult(code, source_.failure()) : ToHresult(code, source_.failure());
  }

  // The stored preview into rows of its size.
  HRESULT ReadPreview(BgrRows& rows, PictureSize& size);

 private:
  StreamDocument();
  ~StreamDocument() = default;
  StreamDocument(const StreamDocument&) = delete;
  StreamDocument& operator=(const StreamDocument&) = delete;
  HRESULT ReadHeader();

  LONG references_ = 1;
  SRWLOCK lock_ = SRWLOCK_INIT;
  // Declared in the order they depend on each other.
  StreamSource source_;
  PictureService service_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace oxlun::wic

/*
 * Presents a StreamDocument as a WIC frame decoder whose pixel copies are answered by FramePixels.
 * Until a composite is kept, Copy runs under the lock and borrows the document's PictureService
 * through Use. After that, copies need neither the service nor the lock. The frame holds a
 * reference on the document for its whole life, since the size, the pixels and the thumbnail all
 * come from it.
 */
#include "wic/frame.h"

#include <new>

#include "wic/bitmap_source.h"

namespace oxlun::wic {
namespace {

class Frame final : public BgrSource<IWICBitmapFrameDecode> {
 public:
  explicit Frame(StreamDocument* document)
      : BgrSource(document->width(), document->height()),
        document_(document),
        pixels_(document->width(), document->height()) {
    document_->AddRef();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return AnswerQuery<IWICBitmapFrameDecode>(this,
                       riid == IID_IUnknown || riid == IID_IWICBitmapSource ||
                           riid == IID_IWICBitmapFrameDecode,
                       out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefObject(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseObject(); }

  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
    return NoMetadata(reader);
  }
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* actual) override {
    return NoColorContexts(actual);
  }
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
    return CreatePreviewSource(document_, thumbnail);
  }

 private:
  ~Frame() override { document_->Release(); }

  HRESULT Copy(CheckedRect rect, UINT stride, BYTE* buffer) override {
    {
      // kept() is read under the same lock that the thread making the composite holds, so a true
      // answer means its rows are completely written and visible here.
      ScopedLock hold(lock_);
      if (!pixels_.kept()) {
        return document_->Use([&](PictureService& service) {
          return pixels_.Copy(service, rect, buffer, stride);
        });
      }
    }
    // Once kept, the composite never changes, so copies from it run side by side.
    pixels_.CopyKept(rect, buffer, stride);
    return S_OK;
  }

  StreamDocument* document_;
  SRWLOCK lock_ = SRWLOCK_INIT;
  FramePixels pixels_;
};

}  // namespace

HRESULT CreateFrame(StreamDocument* document, IWICBitmapFrameDecode** out) {
  // The caller takes over the reference the new object starts with, so no AddRef follows. On
  // failure `out` is left untouched.
  auto* frame = new (std::nothrow) Frame(document);
  if (frame == nullptr) return E_OUTOFMEMORY;
  *out = frame;
  return S_OK;
}

}  // namespace oxlun::wic

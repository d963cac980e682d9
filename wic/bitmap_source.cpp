/*
 * Turns a document's stored preview into a WIC bitmap source that holds its own pixels, so that
 * later calls for size, format or pixels never go back to the document.
 */
#include "wic/bitmap_source.h"

#include <new>
#include <utility>

namespace oxlun::wic {
namespace {

// Its pixels are its own and never change once read, so it needs no lock
// and outlives the decoder that made it.
class PreviewSource final : public BgrSource<IWICBitmapSource> {
 public:
  explicit PreviewSource(PictureSize size) : BgrSource(size.width, size.height) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return AnswerQuery<IWICBitmapSource>(this, riid == IID_IUnknown || riid == IID_IWICBitmapSource,
                                         out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefObject(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseObject(); }

  BgrRows& rows() { return rows_; }

 private:
  // CopyPixels in BgrSource has already checked the rectangle, stride and buffer, so nothing is
  // checked again here.
  HRESULT Copy(CheckedRect rect, UINT stride, BYTE* buffer) override {
    rows_.Copy(rect, buffer, stride);
    return S_OK;
  }

  BgrRows rows_;
};

}  // namespace

HRESULT CreatePreviewSource(StreamDocument* document, IWICBitmapSource** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  BgrRows rows;
  PictureSize size;
  const HRESULT hr = document->ReadPreview(rows, size);
  if (FAILED(hr)) return hr;
  auto* source = new (std::nothrow) PreviewSource(size);
  if (source == nullptr) return E_OUTOFMEMORY;
  // The rows go in before the pointer is handed out, as nothing may change them afterwards. The
  // object's first reference passes to the caller.
  source->rows() = std::move(rows);
  *out = source;
  return S_OK;
}

}  // namespace oxlun::wic

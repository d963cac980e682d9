// What the frame and the stored preview share as bitmap sources: 24bppBGR at
// 96 dpi, their size fixed from the start, every CopyPixels request checked
// before anything is written.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <cstdint>

#include "wic/com_object.h"
#include "wic/frame_pixels.h"
#include "wic/hresults.h"
#include "wic/stream_document.h"

namespace oxlun::wic {

constexpr double kDpi = 96.0;

// An image without palette, metadata or colour contexts answers so.
inline HRESULT NoMetadata(IWICMetadataQueryReader** reader) {
  if (reader != nullptr) *reader = nullptr;
  return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}
inline HRESULT NoColorContexts(UINT* actual) {
  if (actual == nullptr) return E_INVALIDARG;
  *actual = 0;
  return S_OK;
}

template <typename Interface>
class BgrSource : public Interface, protected ComObject {
 public:
  HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
    if (width == nullptr || height == nullptr) return E_INVALIDARG;
    *width = width_;
    *height = height_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
    if (format == nullptr) return E_INVALIDARG;
    *format = GUID_WICPixelFormat24bppBGR;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override {
    if (x == nullptr || y == nullptr) return E_INVALIDARG;
    *x = *y = kDpi;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override {
    return WINCODEC_ERR_PALETTEUNAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rc, UINT stride, UINT bufferSize,
                                       BYTE* buffer) override {
    RequestRect asked;
    if (rc != nullptr) asked = RequestRect{rc->X, rc->Y, rc->Width, rc->Height};
    CheckedRect rect;
    const RequestCheck check = CheckCopyRequest(width_, height_, rc != nullptr ? &asked : nullptr,
                                                stride, bufferSize, buffer, rect);
    if (check != RequestCheck::kFits) return ToHresult(check);
    return Copy(rect, stride, buffer);
  }

 protected:
  BgrSource(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}
  // A checked rectangle into the caller's buffer.
  virtual HRESULT Copy(CheckedRect rect, UINT stride, BYTE* buffer) = 0;

 private:
  const std::uint32_t width_;
  const std::uint32_t height_;
};

// The preview the document stores, or the HRESULT saying why there is none.
HRESULT CreatePreviewSource(StreamDocument* document, IWICBitmapSource** out);

}  // namespace oxlun::wic

// A bitmap the library handed over, as WIC's top-down 24bppBGR pixels; and
// the stored preview as a bitmap source of its own.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <cstdint>

#include "hosts/bitmap_rows.h"
#include "hosts/host_bitmap.h"
#include "wic/com_object.h"

namespace oxlun::wic {

constexpr double kDpi = 96.0;

// Checks a CopyPixels request against a picture of width × height before
// anything is written, and gives the rectangle it names.
HRESULT CheckCopyRequest(std::uint32_t width, std::uint32_t height, const WICRect* rc, UINT stride,
                         UINT bufferSize, const BYTE* buffer, PixelRect& rect);

// The two blocks of one picture and their shape, read once.
struct PictureBlocks {
  HostBitmap bitmap;
  BitmapShape shape;
};

// Takes the blocks a picture export stored and reads their header; a header
// other than the library's promise is corrupt data.
HRESULT AcceptBlocks(std::int32_t code, PictureBlocks& blocks);

// Copies a checked rectangle, the bits block locked while it is read.
HRESULT CopyCheckedRect(const PictureBlocks& blocks, PixelRect rect, UINT stride, BYTE* buffer);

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

// What a frame and a preview share: 24bppBGR pixels at 96 dpi, copied from
// the blocks the derived class gives once every request is checked.
template <typename Interface>
class BgrSource : public Interface, protected ComObject {
 public:
  HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
    if (width == nullptr || height == nullptr) return E_INVALIDARG;
    *width = Width();
    *height = Height();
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
    PixelRect rect;
    HRESULT hr = CheckCopyRequest(Width(), Height(), rc, stride, bufferSize, buffer, rect);
    if (FAILED(hr)) return hr;
    const PictureBlocks* blocks = nullptr;
    hr = Blocks(blocks);
    if (FAILED(hr)) return hr;
    return CopyCheckedRect(*blocks, rect, stride, buffer);
  }

 protected:
  virtual std::uint32_t Width() const = 0;
  virtual std::uint32_t Height() const = 0;
  // The picture's blocks, which never change once given.
  virtual HRESULT Blocks(const PictureBlocks*& blocks) = 0;
};

// The preview a document stores, or the HRESULT saying why there is none.
HRESULT CreatePreviewSource(const std::uint8_t* document, std::size_t size, IWICBitmapSource** out);

}  // namespace oxlun::wic

#include "wic/bitmap_source.h"

#include <new>

#include "plugin/exports.h"
#include "wic/hresults.h"

namespace oxlun::wic {

HRESULT CheckCopyRequest(std::uint32_t width, std::uint32_t height, const WICRect* rc, UINT stride,
                         UINT bufferSize, const BYTE* buffer, PixelRect& rect) {
  std::int64_t x = 0, y = 0, w = width, h = height;
  if (rc != nullptr) {
    x = rc->X;
    y = rc->Y;
    w = rc->Width;
    h = rc->Height;
  }
  // 64-bit sums of 32-bit values can't wrap.
  if (x < 0 || y < 0 || w < 0 || h < 0 || x + w > width || y + h > height) return E_INVALIDARG;
  if (buffer == nullptr) return E_INVALIDARG;
  const std::uint64_t row = static_cast<std::uint64_t>(w) * 3;
  if (stride < row) return E_INVALIDARG;
  const std::uint64_t needed = h == 0 ? 0 : static_cast<std::uint64_t>(stride) * (h - 1) + row;
  if (needed > bufferSize) return WINCODEC_ERR_INSUFFICIENTBUFFER;
  rect = PixelRect{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                   static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  return S_OK;
}

HRESULT AcceptBlocks(std::int32_t code, PictureBlocks& blocks) {
  if (code != 0) {
    blocks.bitmap.Release();
    return ToHresult(code);
  }
  if (!ReadBitmapShape(blocks.bitmap, blocks.shape) || blocks.bitmap.bits == nullptr) {
    blocks.bitmap.Release();
    return WINCODEC_ERR_BADIMAGE;
  }
  return S_OK;
}

HRESULT CopyCheckedRect(const PictureBlocks& blocks, PixelRect rect, UINT stride, BYTE* buffer) {
  if (rect.width == 0 || rect.height == 0) return S_OK;
  auto* bits = static_cast<HLOCAL>(blocks.bitmap.bits);
  const auto* rows = static_cast<const std::uint8_t*>(LocalLock(bits));
  if (rows == nullptr) return E_OUTOFMEMORY;
  CopyRowsTopDown(rows, blocks.shape, rect, buffer, stride, PixelOrder::kBgr);
  LocalUnlock(bits);
  return S_OK;
}

namespace {

// The preview's blocks never change once made, so the source needs no lock.
class PreviewSource final : public BgrSource<IWICBitmapSource> {
 public:
  explicit PreviewSource(PictureBlocks& blocks) {
    blocks_.bitmap.info = blocks.bitmap.info;
    blocks_.bitmap.bits = blocks.bitmap.bits;
    blocks_.shape = blocks.shape;
    blocks.bitmap.info = nullptr;
    blocks.bitmap.bits = nullptr;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    const bool known = riid == IID_IUnknown || riid == IID_IWICBitmapSource;
    return AnswerQuery<IWICBitmapSource>(this, known, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefObject(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseObject(); }

 private:
  std::uint32_t Width() const override { return blocks_.shape.width; }
  std::uint32_t Height() const override { return blocks_.shape.height; }
  HRESULT Blocks(const PictureBlocks*& blocks) override {
    blocks = &blocks_;
    return S_OK;
  }

  PictureBlocks blocks_;
};

}  // namespace

HRESULT CreatePreviewSource(const std::uint8_t* document, std::size_t size, IWICBitmapSource** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  PictureBlocks blocks;
  const std::int32_t code = GetPreview(reinterpret_cast<const char*>(document),
                                       static_cast<OxlunLength>(size), 1, &blocks.bitmap.info,
                                       &blocks.bitmap.bits, nullptr, 0);
  if (code != 0) {
    blocks.bitmap.Release();
    return PreviewToHresult(code);
  }
  HRESULT hr = AcceptBlocks(code, blocks);
  if (FAILED(hr)) return hr;
  auto* source = new (std::nothrow) PreviewSource(blocks);
  if (source == nullptr) return E_OUTOFMEMORY;
  *out = source;
  return S_OK;
}

}  // namespace oxlun::wic

#include "wic/frame.h"

#include <new>

#include "hosts/pixel_limit.h"
#include "plugin/exports.h"
#include "wic/bitmap_source.h"

namespace oxlun::wic {
namespace {

class Frame final : public BgrSource<IWICBitmapFrameDecode> {
 public:
  explicit Frame(DocumentBytes* document) : document_(document) { document_->AddRef(); }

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
    return CreatePreviewSource(document_->bytes(), document_->size(), thumbnail);
  }

 private:
  ~Frame() override { document_->Release(); }

  std::uint32_t Width() const override { return document_->width(); }
  std::uint32_t Height() const override { return document_->height(); }

  // Made on first need. Once made, the composite never changes, so copies
  // from it run side by side.
  HRESULT Blocks(const PictureBlocks*& blocks) override {
    ScopedLock hold(lock_);
    blocks = &composite_;
    if (composed_) return S_OK;
    if (failure_ != S_OK) return failure_;
    HRESULT hr = S_OK;
    // Explorer's thumbnailing opens whatever lands in a folder: a few bytes
    // must not make it allocate gigabytes.
    if (ExceedsPixelLimit(document_->width(), document_->height(), kDefaultMaxPixels)) {
      hr = WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    } else {
      const std::int32_t code =
          GetPicture(reinterpret_cast<const char*>(document_->bytes()),
                     static_cast<OxlunLength>(document_->size()), 1, &composite_.bitmap.info,
                     &composite_.bitmap.bits, nullptr, 0);
      hr = AcceptBlocks(code, composite_);
      if (SUCCEEDED(hr) && (composite_.shape.width != document_->width() ||
                            composite_.shape.height != document_->height())) {
        composite_.bitmap.Release();
        hr = WINCODEC_ERR_BADIMAGE;
      }
    }
    if (SUCCEEDED(hr)) {
      composed_ = true;
    } else if (hr != E_OUTOFMEMORY) {
      failure_ = hr;  // memory may be found on a later call; the document won't change
    }
    return hr;
  }

  DocumentBytes* document_;
  SRWLOCK lock_ = SRWLOCK_INIT;
  bool composed_ = false;
  HRESULT failure_ = S_OK;
  PictureBlocks composite_;
};

}  // namespace

HRESULT CreateFrame(DocumentBytes* document, IWICBitmapFrameDecode** out) {
  auto* frame = new (std::nothrow) Frame(document);
  if (frame == nullptr) return E_OUTOFMEMORY;
  *out = frame;
  return S_OK;
}

}  // namespace oxlun::wic

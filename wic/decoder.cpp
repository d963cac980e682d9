/*
 * Recognises a document by its first bytes, opens it from a stream and hands out its stored
 * preview and its one frame through WIC's decoder interface. Initialize has to succeed first:
 * until then the frame count, the frame and the thumbnail answer WINCODEC_ERR_NOTINITIALIZED,
 * while the capability, container format and decoder info need no open document. Methods reach the
 * document and the frame under one lock, and the decoder keeps a reference to each until it is
 * destroyed.
 */
#include "wic/decoder.h"

#include <wincodec.h>

#include <cstdint>
#include <new>

#include "document/face.h"
#include "wic/bitmap_source.h"
#include "wic/codec_ids.h"
#include "wic/com_object.h"
#include "wic/frame.h"
#include "wic/stream_document.h"

namespace oxlun::wic {
namespace {

// What tells a document from other bytes.
constexpr ULONG kFirstBytes = 8;

// Reads the first bytes and puts the stream back where it was.
HRESULT HoldsDocument(IStream* stream, bool& found) {
  found = false;
  LARGE_INTEGER zero{};
  ULARGE_INTEGER position{};
  HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &position);
  if (FAILED(hr)) return hr;
  hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::uint8_t first[kFirstBytes] = {};
  ULONG got = 0;
  if (SUCCEEDED(hr)) hr = stream->Read(first, kFirstBytes, &got);
  LARGE_INTEGER back{};
  back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
  // Done even when the read failed, so the caller gets the stream back at its old position either
  // way; the read's error is reported before this one.
  const HRESULT restored = stream->Seek(back, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  if (FAILED(restored)) return restored;
  // A stream of 3 bytes gives a span of 3, not the zeros behind them. A count above 8 would make
  // the span run past the array, so it counts as no document.
  found = got <= kFirstBytes && IsDocument(ByteSpan(first, got));
  return S_OK;
}

class Decoder final : public IWICBitmapDecoder, private ComObject {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    const bool known = riid == IID_IUnknown || riid == IID_IWICBitmapDecoder;
    return AnswerQuery<IWICBitmapDecoder>(this, known, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefObject(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseObject(); }

  HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override {
    if (stream == nullptr || capability == nullptr) return E_INVALIDARG;
    *capability = 0;
    bool found = false;
    HRESULT hr = HoldsDocument(stream, found);
    if (FAILED(hr)) return hr;
    if (found) {
      *capability = WICBitmapDecoderCapabilityCanDecodeAllImages |
                    WICBitmapDecoderCapabilityCanDecodeSomeImages |
                    WICBitmapDecoderCapabilityCanDecodeThumbnail;
    }
    // Bytes of another kind are no error: the answer is S_OK with a capability of 0.
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions) override {
    if (stream == nullptr) return E_INVALIDARG;
    ScopedLock hold(lock_);
    // A decoder opens one document in its life, so a frame already handed out can't end up beside
    // a different document.
    if (document_ != nullptr) return WINCODEC_ERR_WRONGSTATE;
    return StreamDocument::Open(stream, &document_);
  }

  HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
    if (format == nullptr) return E_INVALIDARG;
    *format = kContainerFormat;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    IWICImagingFactory* factory = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    IWICComponentInfo* component = nullptr;
    hr = factory->CreateComponentInfo(kDecoderClsid, &component);
    if (SUCCEEDED(hr)) {
      // The query gives the caller a reference of its own, so the component and the factory can
      // both be released here. If either step fails, the null set above stands.
      hr = component->QueryInterface(IID_IWICBitmapDecoderInfo, reinterpret_cast<void**>(info));
      component->Release();
    }
    factory->Release();
    return hr;
  }

  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override {
    return WINCODEC_ERR_PALETTEUNAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
    return NoMetadata(reader);
  }
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* actual) override {
    return NoColorContexts(actual);
  }

  HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override {
    return GetThumbnail(preview);
  }
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
    if (thumbnail == nullptr) return E_INVALIDARG;
    *thumbnail = nullptr;
    StreamDocument* document = Document();
    if (document == nullptr) return WINCODEC_ERR_NOTINITIALIZED;
    const HRESULT hr = CreatePreviewSource(document, thumbnail);
    // Gives back the reference Document() took; the preview source has its own pixels and doesn't
    // need the document any more.
    document->Release();
    return hr;
  }

  HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    ScopedLock hold(lock_);
    if (document_ == nullptr) return WINCODEC_ERR_NOTINITIALIZED;
    *count = 1;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
    if (frame == nullptr) return E_INVALIDARG;
    *frame = nullptr;
    ScopedLock hold(lock_);
    if (document_ == nullptr) return WINCODEC_ERR_NOTINITIALIZED;
    if (index != 0) return WINCODEC_ERR_FRAMEMISSING;
    // One frame for the decoder's lifetime, so its composite is made once.
    if (frame_ == nullptr) {
      // Made with the lock still held, so two threads asking at once can't create two frames.
      HRESULT hr = CreateFrame(document_, &frame_);
      if (FAILED(hr)) return hr;
    }
    frame_->AddRef();
    *frame = frame_;
    return S_OK;
  }

 private:
  // Runs from ReleaseObject when the last reference goes, so no other call should be in progress
  // and no lock is taken.
  ~Decoder() override {
    if (frame_ != nullptr) frame_->Release();
    if (document_ != nullptr) document_->Release();
  }

  // The document with a reference of the caller's, so the lock is not held
  // while a preview is made.
  StreamDocument* Document() {
    ScopedLock hold(lock_);
    if (document_ != nullptr) document_->AddRef();
    return document_;
  }

  // Guards the two pointers below. SRW locks aren't recursive, so a method holding this one
  // mustn't call Document(), which would wait for ever.
  SRWLOCK lock_ = SRWLOCK_INIT;
  StreamDocument* document_ = nullptr;
  IWICBitmapFrameDecode* frame_ = nullptr;
};

}  // namespace

HRESULT CreateDecoder(REFIID riid, void** out) { return CreateObject<Decoder>(riid, out); }

}  // namespace oxlun::wic

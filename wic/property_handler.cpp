// The property handler Explorer asks for a painting's Dimensions, Width,
// Height, Bit depth and Kind. It answers from the header alone, so it reads
// a few bytes and composites nothing, and it keeps no stream: by the time
// Initialize returns, the file is free to be renamed, deleted or saved over.
// Read-only: nothing it is asked can change a painting.
#include <windows.h>
#include <propsys.h>

#include <cstdio>
#include <cwchar>

#include "hosts/picture_service.h"
#include "wic/com_object.h"
#include "wic/handler_ids.h"
#include "wic/hresults.h"
#include "wic/stream_source.h"

namespace oxlun::wic {
namespace {

// The keys as the system's property schema names them.
constexpr GUID kImageSummary = {
    0x6444048f, 0x4c8b, 0x11d1, {0x8b, 0x70, 0x08, 0x00, 0x36, 0xb1, 0x1a, 0x03}};
constexpr GUID kKindFormat = {
    0x1e3ee840, 0xbc2b, 0x476c, {0x82, 0x37, 0x2a, 0xcd, 0x1a, 0x83, 0x9b, 0x22}};
constexpr PROPERTYKEY kHorizontalSize = {kImageSummary, 3};  // System.Image.HorizontalSize
constexpr PROPERTYKEY kVerticalSize = {kImageSummary, 4};    // System.Image.VerticalSize
constexpr PROPERTYKEY kBitDepth = {kImageSummary, 7};        // System.Image.BitDepth
constexpr PROPERTYKEY kDimensions = {kImageSummary, 13};     // System.Image.Dimensions
constexpr PROPERTYKEY kKind = {kKindFormat, 3};              // System.Kind

constexpr PROPERTYKEY kKeys[] = {kHorizontalSize, kVerticalSize, kDimensions, kBitDepth, kKind};
constexpr DWORD kKeyCount = sizeof kKeys / sizeof kKeys[0];

// Every picture a way in hands out is 24-bit BGR.
constexpr ULONG kPictureBits = 24;

bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b) {
  return a.pid == b.pid && IsEqualGUID(a.fmtid, b.fmtid);
}

// A copy the caller's PropVariantClear frees.
wchar_t* TaskCopy(const wchar_t* text) {
  const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
  if (copy != nullptr) std::memcpy(copy, text, bytes);
  return copy;
}

class PropertyHandler final : public IInitializeWithStream,
                              public IPropertyStore,
                              public IPropertyStoreCapabilities,
                              private ComObject {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IInitializeWithStream) {
      return AnswerQuery<IInitializeWithStream>(this, true, out);
    }
    if (riid == IID_IPropertyStoreCapabilities) {
      return AnswerQuery<IPropertyStoreCapabilities>(this, true, out);
    }
    return AnswerQuery<IPropertyStore>(this, riid == IID_IUnknown || riid == IID_IPropertyStore,
                                       out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefObject(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseObject(); }

  // Any access mode is taken: the shell may open a store read-write to show
  // it, and writes are refused below whatever the mode.
  HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, DWORD) override {
    if (stream == nullptr) return E_INVALIDARG;
    ScopedLock hold(lock_);
    if (initialized_) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    StreamSource source;
    HRESULT hr = source.Open(stream);
    if (FAILED(hr)) return hr;
    PictureService service(source);
    DocumentHeader header;
    const ResultCode code = service.ReadHeader(header);
    if (code != ResultCode::kSuccess) return ToHresult(code, source.failure());
    width_ = header.width;
    height_ = header.height;
    initialized_ = true;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    ScopedLock hold(lock_);
    if (!initialized_) return E_UNEXPECTED;
    *count = kKeyCount;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override {
    if (key == nullptr) return E_POINTER;
    ScopedLock hold(lock_);
    if (!initialized_) return E_UNEXPECTED;
    if (index >= kKeyCount) return E_INVALIDARG;
    *key = kKeys[index];
    return S_OK;
  }

  // A key the handler doesn't know is S_OK and VT_EMPTY, as for any store.
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    if (value == nullptr) return E_POINTER;
    PropVariantInit(value);
    ScopedLock hold(lock_);
    if (!initialized_) return E_UNEXPECTED;
    if (SameKey(key, kHorizontalSize)) return Number(width_, *value);
    if (SameKey(key, kVerticalSize)) return Number(height_, *value);
    if (SameKey(key, kBitDepth)) return Number(kPictureBits, *value);
    if (SameKey(key, kDimensions)) {
      // The form the system's own picture handlers give: "640 x 480".
      wchar_t text[32];
      std::swprintf(text, 32, L"%lu x %lu", static_cast<unsigned long>(width_),
                    static_cast<unsigned long>(height_));
      value->pwszVal = TaskCopy(text);
      if (value->pwszVal == nullptr) return E_OUTOFMEMORY;
      value->vt = VT_LPWSTR;
      return S_OK;
    }
    if (SameKey(key, kKind)) {
      // System.Kind is a list of kinds; a painting is one.
      auto* kinds = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
      if (kinds == nullptr) return E_OUTOFMEMORY;
      kinds[0] = TaskCopy(L"picture");
      if (kinds[0] == nullptr) {
        CoTaskMemFree(kinds);
        return E_OUTOFMEMORY;
      }
      value->calpwstr.cElems = 1;
      value->calpwstr.pElems = kinds;
      value->vt = VT_VECTOR | VT_LPWSTR;
      return S_OK;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override {
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Commit() override { return STG_E_ACCESSDENIED; }

  HRESULT STDMETHODCALLTYPE IsPropertyWritable(REFPROPERTYKEY) override { return S_FALSE; }

 private:
  static HRESULT Number(ULONG number, PROPVARIANT& value) {
    value.vt = VT_UI4;
    value.ulVal = number;
    return S_OK;
  }

  SRWLOCK lock_ = SRWLOCK_INIT;
  bool initialized_ = false;
  ULONG width_ = 0;
  ULONG height_ = 0;
};

}  // namespace

HRESULT CreatePropertyHandler(REFIID riid, void** out) {
  return CreateObject<PropertyHandler>(riid, out);
}

}  // namespace oxlun::wic

// The in-process server: its class factory, the unload check and the module
// handle that registration names.
#include <windows.h>
#include <unknwn.h>

#include <new>

#include "wic/codec_ids.h"
#include "wic/com_object.h"
#include "wic/decoder.h"
#include "wic/handler_ids.h"

namespace oxlun::wic {

// Set in DllMain on process attach, before any exported function can run.
HMODULE g_module = nullptr;

namespace {

// Counts what keeps the module loaded. It changes from any thread, so it is touched only through
// Interlocked calls.
LONG g_alive = 0;

using Creator = HRESULT (*)(REFIID riid, void** out);

// One factory class serves all three CLSIDs; they differ only in the creator function
// DllGetClassObject passes in.
class ClassFactory final : public IClassFactory, private ComObject {
 public:
  explicit ClassFactory(Creator create) : create_(create) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    const bool known = riid == IID_IUnknown || riid == IID_IClassFactory;
    return AnswerQuery<IClassFactory>(this, known, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefObject(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseObject(); }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return create_(riid, out);
  }
  // Locks share the counter behind DllCanUnloadNow, so each TRUE must be matched by one FALSE or
  // the module stays loaded.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ModuleAddRef();
    } else {
      ModuleRelease();
    }
    return S_OK;
  }

 private:
  Creator create_;
};

}  // namespace

void ModuleAddRef() { InterlockedIncrement(&g_alive); }
void ModuleRelease() { InterlockedDecrement(&g_alive); }

}  // namespace oxlun::wic

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    oxlun::wic::g_module = instance;
    // DllMain acts only on process attach, so the notices for starting and ending threads are
    // turned off.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  using namespace oxlun::wic;
  const Creator create = clsid == kDecoderClsid           ? CreateDecoder
                         : clsid == kPropertyHandlerClsid ? CreatePropertyHandler
                         : clsid == kPreviewHandlerClsid  ? CreatePreviewHandler
                                                          : nullptr;
  if (create == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) ClassFactory(create);
  if (factory == nullptr) return E_OUTOFMEMORY;
  // QueryInterface takes the caller's reference and Release drops the one from creation. If `riid`
  // isn't supported, that Release destroys the factory and `out` holds no object.
  const HRESULT hr = factory->QueryInterface(riid, out);
  factory->Release();
  return hr;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  // Exchanging zero for zero never changes the counter; it is an atomic read.
  return InterlockedCompareExchange(&oxlun::wic::g_alive, 0, 0) == 0 ? S_OK : S_FALSE;
}

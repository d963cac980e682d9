// What every object of the codec shares: an atomic reference count that the
// module's unload check sees, and a lock for the object's own state.
#pragma once

#include <windows.h>

#include <new>
#include <type_traits>

namespace oxlun::wic {

// Live objects and server locks; DllCanUnloadNow is true only at zero.
void ModuleAddRef();
void ModuleRelease();

class ComObject {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

 protected:
  ComObject() { ModuleAddRef(); }
  virtual ~ComObject() { ModuleRelease(); }

  ULONG AddRefObject() { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG ReleaseObject() {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  LONG references_ = 1;
};

// Held for a scope. SRW locks need no set-up or tear-down.
class ScopedLock {
 public:
  explicit ScopedLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~ScopedLock() { ReleaseSRWLockExclusive(&lock_); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  SRWLOCK& lock_;
};

// Hands out `object` as `riid` when it is one of the interfaces it
// implements. The interface is named by the caller, so the pointer handed out
// is that interface's, never the object's own address.
template <typename Interface>
HRESULT AnswerQuery(std::type_identity_t<Interface>* object, bool implements, void** out) {
  if (out == nullptr) return E_POINTER;
  if (!implements) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  object->AddRef();
  *out = object;
  return S_OK;
}

// A new object handed out as `riid`; it goes again if it isn't one.
template <typename Object>
HRESULT CreateObject(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  auto* object = new (std::nothrow) Object;
  if (object == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, out);
  object->Release();
  return hr;
}

}  // namespace oxlun::wic

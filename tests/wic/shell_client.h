// A shell client as Explorer is one for a .qln document: each handler's class
// from the registry keys Explorer reads, the handler created in-process as
// the system's hosts create it (the property-handler host, prevhost), and a
// stream on the file from SHCreateStreamOnFileEx. Run after the installer.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <propsys.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <string>

#include "tests/wic/wic_client.h"
#include "tests/wine/host_library.h"

namespace oxlun::shell_test {

using builder::Bytes;
using wic_test::Com;
using wic_test::Hex;

inline constexpr const wchar_t* kPropertyHandlers =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\.qln";
inline constexpr const wchar_t* kPreviewHandlerSlot =
    L".qln\\ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}";
inline constexpr const wchar_t* kPreviewHandlers =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers";

// A string value, or "" when there is none.
inline std::wstring ReadString(HKEY root, const wchar_t* key, const wchar_t* name,
                               DWORD flags = 0) {
  wchar_t text[1024] = {};
  DWORD size = sizeof text;
  if (RegGetValueW(root, key, name, RRF_RT_REG_SZ | flags, nullptr, text, &size) != ERROR_SUCCESS) {
    return L"";
  }
  return text;
}

inline std::string Narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());  // the tests' texts are ASCII
}

// The class a key's default value names, as Explorer reads it.
inline ::testing::AssertionResult ClassFromKey(HKEY root, const wchar_t* key, CLSID& clsid) {
  const std::wstring text = ReadString(root, key, nullptr);
  if (text.empty()) return ::testing::AssertionFailure() << "no handler at " << Narrow(key);
  if (FAILED(CLSIDFromString(text.c_str(), &clsid))) {
    return ::testing::AssertionFailure() << Narrow(key) << " names no class: " << Narrow(text);
  }
  return ::testing::AssertionSuccess();
}

// The class's string value in this program's view of the registry.
inline std::wstring ClassValue(const CLSID& clsid, const wchar_t* subkey, const wchar_t* name) {
  wchar_t text[64] = {};
  StringFromGUID2(clsid, text, 64);
  const std::wstring key = std::wstring(L"CLSID\\") + text + subkey;
  return ReadString(HKEY_CLASSES_ROOT, key.c_str(), name);
}

inline bool IsWow64() {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

inline HRESULT OpenStream(const host::HostPath& path, DWORD mode, Com<IStream>& stream) {
  return SHCreateStreamOnFileEx(path.wide().c_str(), mode | STGM_SHARE_DENY_NONE,
                                FILE_ATTRIBUTE_NORMAL, FALSE, nullptr, stream.put());
}

// A handler of `clsid`, initialized with a stream on `path` that only the
// handler holds once this returns; the HRESULT of Initialize.
template <typename Interface>
HRESULT CreateOnFile(const CLSID& clsid, const host::HostPath& path, DWORD mode,
                     Com<Interface>& handler) {
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(Interface),
                                handler.put_void());
  if (FAILED(hr)) return hr;
  Com<IInitializeWithStream> init;
  hr = handler->QueryInterface(IID_IInitializeWithStream, init.put_void());
  if (FAILED(hr)) return hr;
  Com<IStream> stream;
  hr = OpenStream(path, mode, stream);
  if (FAILED(hr)) return hr;
  return init->Initialize(stream.get(), mode);
}

// Nothing holds the file: it renames and deletes at once, as a painter's
// save does.
inline ::testing::AssertionResult FileIsFree(const host::HostPath& path) {
  const std::wstring moved = path.wide() + L".saved";
  if (!MoveFileW(path.wide().c_str(), moved.c_str())) {
    return ::testing::AssertionFailure() << "the file can't be renamed: error " << GetLastError();
  }
  if (!DeleteFileW(moved.c_str())) {
    return ::testing::AssertionFailure() << "the file can't be deleted: error " << GetLastError();
  }
  return ::testing::AssertionSuccess();
}

// The HRESULT a handler gives for a plug-in code: the codec's own.
using wic_test::ExpectedHresult;

}  // namespace oxlun::shell_test

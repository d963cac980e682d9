// DllRegisterServer and DllUnregisterServer: the keys WIC reads to find the
// decoder, written into this bitness's own view of the registry (a 32-bit
// DLL on 64-bit Windows lands in the 32-bit view), and for the shell's
// picture handling when this DLL has the system's own bitness.
#include <windows.h>
#include <olectl.h>

#include <cwchar>

#include "wic/codec_ids.h"

namespace oxlun::wic {

extern HMODULE g_module;

namespace {

constexpr const wchar_t* kClasses = L"Software\\Classes\\";
constexpr const wchar_t* kFriendlyName = L"Quillborn QLN Decoder";
constexpr const wchar_t* kMimeType = L"image/x-quillborn-qln";
constexpr const wchar_t* kCategoryInstances =
    L"CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance";
constexpr const wchar_t* kPixelFormat24bppBgr = L"{6FDDC324-4E03-4BFE-B185-3D77768DC90C}";
constexpr const wchar_t* kThumbnailHandler =
    L".qln\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
constexpr const wchar_t* kPhotoThumbnailProvider = L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}";
constexpr const BYTE kMagic[] = {'Q', 'U', 'I', 'L', 'D', 'O', 'C'};
constexpr const BYTE kMagicMask[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Key names are short; a path of ours never comes near this.
constexpr std::size_t kKeyChars = 256;
constexpr DWORD kPathChars = 4096;

// "Software\Classes\" and the parts, relative to HKEY_LOCAL_MACHINE.
struct KeyPath {
  wchar_t text[kKeyChars] = {};
  explicit KeyPath(const wchar_t* a, const wchar_t* b = L"", const wchar_t* c = L"",
                   const wchar_t* d = L"") {
    std::swprintf(text, kKeyChars, L"%ls%ls%ls%ls%ls", kClasses, a, b, c, d);
  }
};

bool SetValue(const KeyPath& path, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.text, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG result = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

bool SetString(const KeyPath& path, const wchar_t* name, const wchar_t* value) {
  return SetValue(path, name, REG_SZ, value,
                  static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t)));
}

bool SetDword(const KeyPath& path, const wchar_t* name, DWORD value) {
  return SetValue(path, name, REG_DWORD, &value, sizeof value);
}

bool MakeKey(const KeyPath& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.text, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// Removes the key when nothing, ours or another's, is left in it.
void RemoveIfEmpty(const KeyPath& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.text, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return;
  }
  DWORD subkeys = 1, values = 1;
  const LONG result = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                       &values, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (result == ERROR_SUCCESS && subkeys == 0 && values == 0) {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.text);
  }
}

// Removes a string value only while it still holds what registering wrote.
void RemoveOwnString(const KeyPath& path, const wchar_t* name, const wchar_t* ours) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.text, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS) {
    return;
  }
  wchar_t held[kKeyChars] = {};
  DWORD type = 0, size = sizeof held - sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(held), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ && _wcsicmp(held, ours) == 0) {
    RegDeleteValueW(key, name);
  }
  RegCloseKey(key);
}

LONG RemoveTree(const KeyPath& path) {
  const LONG result = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.text);
  return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

// Explorer has the system's bitness; only that DLL sets .qln up for it.
bool HasSystemBitness() {
#if defined(_WIN64)
  return true;
#else
  BOOL wow64 = FALSE;
  return !IsWow64Process(GetCurrentProcess(), &wow64) || !wow64;
#endif
}

bool RegisterDecoder(const wchar_t* modulePath) {
  const KeyPath clsid(L"CLSID\\", kDecoderClsidText);
  const KeyPath server(L"CLSID\\", kDecoderClsidText, L"\\InprocServer32");
  const KeyPath formatKey(L"CLSID\\", kDecoderClsidText, L"\\Formats\\", kPixelFormat24bppBgr);
  const KeyPath pattern(L"CLSID\\", kDecoderClsidText, L"\\Patterns\\0");
  const KeyPath instance(kCategoryInstances, L"\\", kDecoderClsidText);
  return SetString(clsid, nullptr, kFriendlyName) &&
         SetString(clsid, L"FriendlyName", kFriendlyName) &&
         SetString(clsid, L"Author", L"OXLUN") && SetString(clsid, L"Vendor", kVendorText) &&
         SetString(clsid, L"Version", OXLUN_VERSION_TEXT) &&
         SetString(clsid, L"ContainerFormat", kContainerFormatText) &&
         SetString(clsid, L"MimeTypes", kMimeType) &&
         SetString(clsid, L"FileExtensions", L".qln") &&
         SetString(clsid, L"SpecVersion", L"1.0.0.0") &&
         SetString(clsid, L"ColorManagementVersion", L"1.0.0.0") &&
         SetDword(clsid, L"SupportsAnimation", 0) && SetDword(clsid, L"SupportChromakey", 0) &&
         SetDword(clsid, L"SupportLossless", 1) && SetDword(clsid, L"SupportMultiframe", 0) &&
         SetString(server, nullptr, modulePath) && SetString(server, L"ThreadingModel", L"Both") &&
         MakeKey(formatKey) && SetDword(pattern, L"Position", 0) &&
         SetDword(pattern, L"Length", sizeof kMagic) &&
         SetValue(pattern, L"Pattern", REG_BINARY, kMagic, sizeof kMagic) &&
         SetValue(pattern, L"Mask", REG_BINARY, kMagicMask, sizeof kMagicMask) &&
         SetDword(pattern, L"EndOfStream", 0) && SetString(instance, L"CLSID", kDecoderClsidText) &&
         SetString(instance, L"FriendlyName", kFriendlyName);
}

bool RegisterShell() {
  return SetString(KeyPath(L".qln"), L"Content Type", kMimeType) &&
         SetString(KeyPath(L".qln"), L"PerceivedType", L"image") &&
         SetString(KeyPath(kThumbnailHandler), nullptr, kPhotoThumbnailProvider);
}

HRESULT Unregister() {
  LONG result = RemoveTree(KeyPath(L"CLSID\\", kDecoderClsidText));
  const LONG instance = RemoveTree(KeyPath(kCategoryInstances, L"\\", kDecoderClsidText));
  if (result == ERROR_SUCCESS) result = instance;
  if (HasSystemBitness()) {
    RemoveOwnString(KeyPath(kThumbnailHandler), nullptr, kPhotoThumbnailProvider);
    RemoveIfEmpty(KeyPath(kThumbnailHandler));
    RemoveIfEmpty(KeyPath(L".qln\\ShellEx"));
    RemoveOwnString(KeyPath(L".qln"), L"Content Type", kMimeType);
    RemoveOwnString(KeyPath(L".qln"), L"PerceivedType", L"image");
    RemoveIfEmpty(KeyPath(L".qln"));
  }
  return result == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

}  // namespace
}  // namespace oxlun::wic

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  using namespace oxlun::wic;
  wchar_t path[kPathChars];
  const DWORD n = GetModuleFileNameW(g_module, path, kPathChars);
  if (n == 0 || n >= kPathChars) return SELFREG_E_CLASS;
  if (RegisterDecoder(path) && (!HasSystemBitness() || RegisterShell())) return S_OK;
  // Half a registration would leave WIC a decoder it can't use.
  Unregister();
  return SELFREG_E_CLASS;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() { return oxlun::wic::Unregister(); }

// DllRegisterServer and DllUnregisterServer: the keys WIC reads to find the
// decoder and the shell reads to find the property and preview handlers,
// written into this bitness's own view of the registry (a 32-bit DLL on
// 64-bit Windows lands in the 32-bit view), and for the shell's picture
// handling when this DLL has the system's own bitness.
#include <windows.h>
#include <olectl.h>

#include <cwchar>
#include <initializer_list>

#include "wic/codec_ids.h"
#include "wic/handler_ids.h"

namespace oxlun::wic {

extern HMODULE g_module;

namespace {

constexpr const wchar_t* kClasses = L"Software\\Classes\\";
constexpr const wchar_t* kFriendlyName = L"Quillborn QLN Decoder";
constexpr const wchar_t* kMimeType = L"image/x-quillborn-qln";
constexpr const wchar_t* kCategoryInstances =
    L"CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance";
constexpr const wchar_t* kPixelFormat24bppBgr = L"{6FDDC324-4E03-4BFE-B185-3D77768DC90C}";
constexpr const wchar_t* kPhotoThumbnailProvider = L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}";
constexpr const BYTE kMagic[] = {'Q', 'U', 'I', 'L', 'D', 'O', 'C'};
constexpr const BYTE kMagicMask[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

constexpr const wchar_t* kPropertyHandlerName = L"Quillborn QLN Property Handler";
constexpr const wchar_t* kPreviewHandlerName = L"Quillborn QLN Preview Handler";
// The system's preview surrogate, prevhost.exe, of the system's bitness; and
// the 32-bit one that a 32-bit handler runs in on 64-bit Windows.
constexpr const wchar_t* kPreviewHost = L"{6d2b5079-2f0b-48dd-ab7f-97cec514d30b}";
constexpr const wchar_t* kPreviewHostWow64 = L"{534A1E02-D58F-44f0-B58B-36CBED287C7C}";

// What Explorer lists for a .qln in the details pane, the infotip and the
// full details, in the form Windows writes for its own picture types: the
// picture's properties, which the property handler gives, then the file
// system's. "*" leaves a property out where it has no value. A painting's
// properties can't be edited, so no editable ones are offered.
constexpr const wchar_t* kPreviewDetails =
    L"prop:*System.Image.Dimensions;*System.Image.BitDepth;*System.Size;*System.DateModified;"
    L"*System.DateCreated;*System.OfflineAvailability;*System.OfflineStatus;*System.SharedWith";
constexpr const wchar_t* kInfoTip =
    L"prop:System.ItemType;*System.Image.Dimensions;*System.Size;*System.DateModified";
constexpr const wchar_t* kFullDetails =
    L"prop:System.PropGroup.Image;System.Image.Dimensions;System.Image.HorizontalSize;"
    L"System.Image.VerticalSize;System.Image.BitDepth;System.PropGroup.FileSystem;"
    L"System.ItemNameDisplay;System.ItemType;System.ItemFolderPathDisplay;System.DateCreated;"
    L"System.DateModified;System.Size;System.FileAttributes;System.OfflineAvailability;"
    L"System.OfflineStatus;System.SharedWith;System.FileOwner;System.ComputerName";

#define OXLUN_QLN L"Software\\Classes\\.qln"
#define OXLUN_DETAILS L"Software\\Classes\\SystemFileAssociations\\.qln"
#define OXLUN_VERSION_KEY L"Software\\Microsoft\\Windows\\CurrentVersion\\"
#define OXLUN_THUMBNAIL OXLUN_QLN L"\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}"
#define OXLUN_PREVIEW OXLUN_QLN L"\\ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}"
#define OXLUN_PROPERTIES OXLUN_VERSION_KEY L"PropertySystem\\PropertyHandlers\\.qln"

// A value in a key that other programs may use as well. It is written only
// where there is none, and each one written is recorded in the decoder's own
// key, so that unregistering removes what this registration wrote and nothing
// of another program's, even a value that says the same: a handler that
// another program registered for .qln first stays the handler, before and
// after. The record's bits follow this table: entries are only added at its
// end.
struct SharedValue {
  const wchar_t* key;   // under HKEY_LOCAL_MACHINE
  const wchar_t* name;  // nullptr for the key's default value
  const wchar_t* data;
  bool shell;  // set up only by the DLL of the system's bitness, which Explorer has
};

constexpr SharedValue kSharedValues[] = {
    {OXLUN_QLN, L"Content Type", kMimeType, true},
    {OXLUN_QLN, L"PerceivedType", L"image", true},
    {OXLUN_THUMBNAIL, nullptr, kPhotoThumbnailProvider, true},
    {OXLUN_PREVIEW, nullptr, kPreviewHandlerClsidText, true},
    {OXLUN_VERSION_KEY L"PreviewHandlers", kPreviewHandlerClsidText, kPreviewHandlerName, true},
    {OXLUN_DETAILS, L"PreviewDetails", kPreviewDetails, true},
    {OXLUN_DETAILS, L"InfoTip", kInfoTip, true},
    {OXLUN_DETAILS, L"FullDetails", kFullDetails, true},
    // Each bitness finds property handlers in its own view.
    {OXLUN_PROPERTIES, nullptr, kPropertyHandlerClsidText, false},
};
constexpr const wchar_t* kSharedRecord = L"ShellValuesWritten";

// Keys that writing those values may have made, deepest first: each goes
// once nothing, ours or another's, is left in it.
struct SharedKey {
  const wchar_t* key;
  bool shell;
};
constexpr SharedKey kSharedKeys[] = {
    {OXLUN_THUMBNAIL, true},
    {OXLUN_PREVIEW, true},
    {OXLUN_QLN L"\\ShellEx", true},
    {OXLUN_QLN, true},
    {OXLUN_DETAILS, true},
    {L"Software\\Classes\\SystemFileAssociations", true},
    {OXLUN_PROPERTIES, false},
    {OXLUN_VERSION_KEY L"PropertySystem\\PropertyHandlers", false},
    {OXLUN_VERSION_KEY L"PropertySystem", false},
};

#undef OXLUN_QLN
#undef OXLUN_DETAILS
#undef OXLUN_VERSION_KEY
#undef OXLUN_THUMBNAIL
#undef OXLUN_PREVIEW
#undef OXLUN_PROPERTIES

// Key names are short; a path of ours never comes near this.
constexpr std::size_t kKeyChars = 256;
// The longest value of ours, a property list, has some 400 characters.
constexpr std::size_t kValueChars = 1024;
constexpr DWORD kPathChars = 4096;

// "Software\Classes\" and the parts, relative to HKEY_LOCAL_MACHINE.
struct KeyPath {
  wchar_t text[kKeyChars] = {};
  explicit KeyPath(const wchar_t* a, const wchar_t* b = L"", const wchar_t* c = L"",
                   const wchar_t* d = L"") {
    std::swprintf(text, kKeyChars, L"%ls%ls%ls%ls%ls", kClasses, a, b, c, d);
  }
  operator const wchar_t*() const { return text; }
};

bool SetValue(const wchar_t* path, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG result = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

bool SetString(const wchar_t* path, const wchar_t* name, const wchar_t* value) {
  return SetValue(path, name, REG_SZ, value,
                  static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t)));
}

bool SetDword(const wchar_t* path, const wchar_t* name, DWORD value) {
  return SetValue(path, name, REG_DWORD, &value, sizeof value);
}

bool MakeKey(const wchar_t* path) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// Removes the key when nothing, ours or another's, is left in it.
void RemoveIfEmpty(const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return;
  }
  DWORD subkeys = 1, values = 1;
  const LONG result = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                       &values, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (result == ERROR_SUCCESS && subkeys == 0 && values == 0) {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, path);
  }
}

enum class Held { kNothing, kOurs, kOther };

// What a string value holds: nothing, what registering writes, or another's.
Held HeldString(const wchar_t* path, const wchar_t* name, const wchar_t* ours) {
  HKEY key = nullptr;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key);
  if (result == ERROR_FILE_NOT_FOUND) return Held::kNothing;
  if (result != ERROR_SUCCESS) return Held::kOther;
  wchar_t held[kValueChars] = {};
  DWORD type = 0, size = sizeof held - sizeof(wchar_t);
  result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(held), &size);
  RegCloseKey(key);
  if (result == ERROR_FILE_NOT_FOUND) return Held::kNothing;
  return result == ERROR_SUCCESS && type == REG_SZ && _wcsicmp(held, ours) == 0 ? Held::kOurs
                                                                               : Held::kOther;
}

// Removes a string value only while it still holds what registering wrote.
void RemoveOwnString(const wchar_t* path, const wchar_t* name, const wchar_t* ours) {
  if (HeldString(path, name, ours) != Held::kOurs) return;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, name);
  RegCloseKey(key);
}

LONG RemoveTree(const wchar_t* path) {
  const LONG result = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path);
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

// Which shared values this view's registration wrote, one bit each.
DWORD ReadRecord() {
  DWORD record = 0, size = sizeof record;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, KeyPath(L"CLSID\\", kDecoderClsidText), kSharedRecord,
                   RRF_RT_REG_DWORD, nullptr, &record, &size) != ERROR_SUCCESS) {
    return 0;
  }
  return record;
}

bool WriteRecord(DWORD record) {
  return SetDword(KeyPath(L"CLSID\\", kDecoderClsidText), kSharedRecord, record);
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

// The property handler is left to the property-handler host's process
// isolation (no DisableProcessIsolation): it needs nothing of the process it
// runs in, takes its document as a stream, as isolation requires, and so a
// hostile file that broke it would take down only that host, never Explorer
// or the indexer. The preview handler runs in the system's preview surrogate.
bool RegisterHandlers(const wchar_t* modulePath) {
  const KeyPath property(L"CLSID\\", kPropertyHandlerClsidText);
  const KeyPath propertyServer(L"CLSID\\", kPropertyHandlerClsidText, L"\\InprocServer32");
  const KeyPath preview(L"CLSID\\", kPreviewHandlerClsidText);
  const KeyPath previewServer(L"CLSID\\", kPreviewHandlerClsidText, L"\\InprocServer32");
  return SetString(property, nullptr, kPropertyHandlerName) &&
         SetString(propertyServer, nullptr, modulePath) &&
         SetString(propertyServer, L"ThreadingModel", L"Both") &&
         SetString(preview, nullptr, kPreviewHandlerName) &&
         SetString(preview, L"AppID", HasSystemBitness() ? kPreviewHost : kPreviewHostWow64) &&
         SetString(previewServer, nullptr, modulePath) &&
         SetString(previewServer, L"ThreadingModel", L"Apartment");
}

bool RegisterShared() {
  const bool shell = HasSystemBitness();
  DWORD record = ReadRecord();
  for (DWORD i = 0; i < sizeof kSharedValues / sizeof kSharedValues[0]; ++i) {
    const SharedValue& value = kSharedValues[i];
    if (value.shell && !shell) continue;
    const DWORD bit = DWORD{1} << i;
    switch (HeldString(value.key, value.name, value.data)) {
      case Held::kNothing:
        // Recorded first: a value recorded but never written is no harm.
        record |= bit;
        if (!WriteRecord(record) || !SetString(value.key, value.name, value.data)) return false;
        break;
      case Held::kOurs:
        break;  // ours if recorded, else another's that says the same
      case Held::kOther:
        record &= ~bit;  // another program's since
        break;
    }
  }
  return WriteRecord(record);
}

HRESULT Unregister() {
  const DWORD record = ReadRecord();
  for (DWORD i = 0; i < sizeof kSharedValues / sizeof kSharedValues[0]; ++i) {
    const SharedValue& value = kSharedValues[i];
    if ((record & DWORD{1} << i) != 0) RemoveOwnString(value.key, value.name, value.data);
  }
  const bool shell = HasSystemBitness();
  for (const SharedKey& key : kSharedKeys) {
    if (shell || !key.shell) RemoveIfEmpty(key.key);
  }
  LONG result = ERROR_SUCCESS;
  for (const LONG removed : {RemoveTree(KeyPath(L"CLSID\\", kDecoderClsidText)),
                             RemoveTree(KeyPath(kCategoryInstances, L"\\", kDecoderClsidText)),
                             RemoveTree(KeyPath(L"CLSID\\", kPropertyHandlerClsidText)),
                             RemoveTree(KeyPath(L"CLSID\\", kPreviewHandlerClsidText))}) {
    if (result == ERROR_SUCCESS) result = removed;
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
  if (RegisterDecoder(path) && RegisterHandlers(path) && RegisterShared()) return S_OK;
  // Half a registration would leave WIC a decoder it can't use.
  Unregister();
  return SELFREG_E_CLASS;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() { return oxlun::wic::Unregister(); }

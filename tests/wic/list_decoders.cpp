// Lists the decoders the system's imaging factory knows for .qln files, one
// line each ("CLSID friendly name"), as a program of this bitness sees them.
// Exit status 0 unless the factory itself fails.
#include <windows.h>
#include <wincodec.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// Whether ".qln" is one of the comma-separated extensions.
bool ListsQln(const std::wstring& extensions) {
  const std::wstring all = L"," + Lower(extensions) + L",";
  return all.find(L",.qln,") != std::wstring::npos;
}

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
  int status = 0;
  IWICImagingFactory* factory = nullptr;
  IEnumUnknown* components = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) ||
      FAILED(factory->CreateComponentEnumerator(WICDecoder, WICComponentEnumerateDefault, &components))) {
    std::fprintf(stderr, "the imaging factory can't list its decoders\n");
    status = 2;
  }
  IUnknown* unknown = nullptr;
  ULONG fetched = 0;
  while (components != nullptr && components->Next(1, &unknown, &fetched) == S_OK && fetched == 1) {
    IWICBitmapDecoderInfo* info = nullptr;
    if (SUCCEEDED(unknown->QueryInterface(IID_IWICBitmapDecoderInfo, reinterpret_cast<void**>(&info)))) {
      wchar_t extensions[256] = {}, name[256] = {};
      UINT n = 0;
      CLSID clsid{};
      if (SUCCEEDED(info->GetFileExtensions(256, extensions, &n)) && ListsQln(extensions)) {
        info->GetFriendlyName(256, name, &n);
        info->GetCLSID(&clsid);
        wchar_t text[64] = {};
        StringFromGUID2(clsid, text, 64);
        std::printf("%ls %ls\n", text, name);
      }
      info->Release();
    }
    unknown->Release();
  }
  if (components != nullptr) components->Release();
  if (factory != nullptr) factory->Release();
  CoUninitialize();
  return status;
}

// The plug-in as a host sees it: loaded by file name, each export looked up by
// its plain name, and called in either name form.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "builder/document_builder.h"
#include "plugin/exports.h"

namespace oxlun::host {

struct Plugin {
  HMODULE module = nullptr;
  decltype(&::GetPluginInfo) getPluginInfo = nullptr;
  decltype(&::IsSupported) isSupported = nullptr;
  decltype(&::GetPictureInfo) getPictureInfo = nullptr;
  decltype(&::GetPreview) getPreview = nullptr;
  decltype(&::GetPicture) getPicture = nullptr;
  decltype(&::GetPluginInfoW) getPluginInfoW = nullptr;
  decltype(&::IsSupportedW) isSupportedW = nullptr;
  decltype(&::GetPictureInfoW) getPictureInfoW = nullptr;
  decltype(&::GetPreviewW) getPreviewW = nullptr;
  decltype(&::GetPictureW) getPictureW = nullptr;
};

// The plug-in of this host's bitness (OXLUN.spi or OXLUN.sph) from the folder
// this program runs from.
inline std::string PluginPath() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of("\\/") + 1) + OXLUN_PLUGIN_FILE;
}

template <typename F>
F Lookup(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

inline Plugin LoadPlugin() {
  Plugin p;
  p.module = LoadLibraryA(PluginPath().c_str());
  if (p.module == nullptr) return p;
  p.getPluginInfo = Lookup<decltype(p.getPluginInfo)>(p.module, "GetPluginInfo");
  p.isSupported = Lookup<decltype(p.isSupported)>(p.module, "IsSupported");
  p.getPictureInfo = Lookup<decltype(p.getPictureInfo)>(p.module, "GetPictureInfo");
  p.getPreview = Lookup<decltype(p.getPreview)>(p.module, "GetPreview");
  p.getPicture = Lookup<decltype(p.getPicture)>(p.module, "GetPicture");
  p.getPluginInfoW = Lookup<decltype(p.getPluginInfoW)>(p.module, "GetPluginInfoW");
  p.isSupportedW = Lookup<decltype(p.isSupportedW)>(p.module, "IsSupportedW");
  p.getPictureInfoW = Lookup<decltype(p.getPictureInfoW)>(p.module, "GetPictureInfoW");
  p.getPreviewW = Lookup<decltype(p.getPreviewW)>(p.module, "GetPreviewW");
  p.getPictureW = Lookup<decltype(p.getPictureW)>(p.module, "GetPictureW");
  return p;
}

// A file name held in UTF-16, and as the plain exports receive it: converted
// to the ANSI code page, where characters outside it become '?'.
class HostPath {
 public:
  explicit HostPath(std::wstring wide) : wide_(std::move(wide)) {
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide_.c_str(), -1, nullptr, 0,
                                nullptr, &lossy);
    std::string ansi(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide_.c_str(), -1, ansi.data(), n, nullptr,
                        &lossy);
    ansi_ = ansi.c_str();
    representable_ = !lossy;
  }
  const std::wstring& wide() const { return wide_; }
  const std::string& ansi() const { return ansi_; }
  // Whether the ANSI form names the same file.
  bool representable() const { return representable_; }

 private:
  std::wstring wide_;
  std::string ansi_;
  bool representable_ = false;
};

inline bool WriteHostFile(const HostPath& path, const builder::Bytes& bytes) {
  HANDLE h = CreateFileW(path.wide().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = bytes.empty() || ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                                         nullptr);
  return CloseHandle(h) && ok && written == bytes.size();
}

// A fresh folder under the temporary path, removed with its files at the end.
class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    path_ = std::wstring(base) + L"oxlun-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(++count_);
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TempFolder() {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((path_ + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = path_ + L"\\" + found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveDirectoryW(name.c_str());
        } else {
          DeleteFileW(name.c_str());
        }
      } while (FindNextFileW(h, &found));
      FindClose(h);
    }
    RemoveDirectoryW(path_.c_str());
  }
  HostPath File(const std::wstring& name) const { return HostPath(path_ + L"\\" + name); }

 private:
  std::wstring path_;
  static inline int count_ = 0;
};

// Which form of the exports a test calls: the plain one with ANSI file names
// or the W one with UTF-16 names. One table of cases runs through both.
enum class NameForm { kAnsi, kWide };

inline std::string FormLabel(const ::testing::TestParamInfo<NameForm>& info) {
  return info.param == NameForm::kAnsi ? "Ansi" : "W";
}

// One form's entry points. A file-mode call takes a HostPath and passes it in
// this form; a memory-mode call passes the image's address as it is.
class Exports {
 public:
  Exports(const Plugin& plugin, NameForm form) : plugin_(plugin), wide_(form == NameForm::kWide) {}

  bool Complete() const {
    return wide_ ? plugin_.getPluginInfoW && plugin_.isSupportedW && plugin_.getPictureInfoW &&
                       plugin_.getPreviewW && plugin_.getPictureW
                 : plugin_.getPluginInfo && plugin_.isSupported && plugin_.getPictureInfo &&
                       plugin_.getPreview && plugin_.getPicture;
  }

  const void* Name(const HostPath& path) const {
    return wide_ ? static_cast<const void*>(path.wide().c_str()) : path.ansi().c_str();
  }

  // The information string into a 256-character buffer of the form's
  // characters, read back as ASCII.
  std::int32_t GetPluginInfo(std::int32_t number, std::string& text) const {
    wchar_t wide[256] = {};
    char plain[256] = {};
    const std::int32_t n = wide_ ? plugin_.getPluginInfoW(number, wide, 256)
                                 : plugin_.getPluginInfo(number, plain, 256);
    text.clear();
    for (std::int32_t i = 0; i + 1 < n; ++i) {
      text.push_back(wide_ ? static_cast<char>(wide[i]) : plain[i]);
    }
    return n;
  }

  std::int32_t IsSupported(const void* name, OxlunProbe dw) const {
    return wide_ ? plugin_.isSupportedW(static_cast<const wchar_t*>(name), dw)
                 : plugin_.isSupported(static_cast<const char*>(name), dw);
  }

  std::int32_t GetPictureInfo(const void* buf, OxlunLength len, std::uint32_t flag,
                              PictureInfo* info) const {
    return wide_ ? plugin_.getPictureInfoW(static_cast<const wchar_t*>(buf), len, flag, info)
                 : plugin_.getPictureInfo(static_cast<const char*>(buf), len, flag, info);
  }
  std::int32_t GetPictureInfo(const HostPath& path, OxlunLength len, std::uint32_t flag,
                              PictureInfo* info) const {
    return GetPictureInfo(Name(path), len, flag, info);
  }

  std::int32_t GetPreview(const void* buf, OxlunLength len, std::uint32_t flag, HLOCAL* info,
                          HLOCAL* bits) const {
    return wide_ ? plugin_.getPreviewW(static_cast<const wchar_t*>(buf), len, flag, info, bits,
                                       nullptr, 0)
                 : plugin_.getPreview(static_cast<const char*>(buf), len, flag, info, bits, nullptr, 0);
  }
  std::int32_t GetPreview(const HostPath& path, OxlunLength len, std::uint32_t flag, HLOCAL* info,
                          HLOCAL* bits) const {
    return GetPreview(Name(path), len, flag, info, bits);
  }

  std::int32_t GetPicture(const void* buf, OxlunLength len, std::uint32_t flag, HLOCAL* info,
                          HLOCAL* bits) const {
    return wide_ ? plugin_.getPictureW(static_cast<const wchar_t*>(buf), len, flag, info, bits,
                                       nullptr, 0)
                 : plugin_.getPicture(static_cast<const char*>(buf), len, flag, info, bits, nullptr, 0);
  }
  std::int32_t GetPicture(const HostPath& path, OxlunLength len, std::uint32_t flag, HLOCAL* info,
                          HLOCAL* bits) const {
    return GetPicture(Name(path), len, flag, info, bits);
  }

 private:
  const Plugin& plugin_;
  bool wide_;
};

// A suite that runs each of its tables through the plain and the W exports.
class BothFormsTest : public ::testing::TestWithParam<NameForm> {
 protected:
  static void SetUpTestSuite() { plugin_ = LoadPlugin(); }
  void SetUp() override {
    ASSERT_NE(plugin_.module, nullptr) << "cannot load " << PluginPath();
    ASSERT_TRUE(exports().Complete());
  }
  Exports exports() const { return Exports(plugin_, GetParam()); }
  static inline Plugin plugin_;
};

#define OXLUN_BOTH_FORMS(Suite) \
  INSTANTIATE_TEST_SUITE_P(BothForms, Suite, ::testing::Values(NameForm::kAnsi, NameForm::kWide), FormLabel)

}  // namespace oxlun::host

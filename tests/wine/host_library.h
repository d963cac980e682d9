// The plug-in as a host sees it: loaded by file name, each export looked up by
// its plain name.
#pragma once

#include <windows.h>

#include <string>

#include "plugin/exports.h"

namespace oxlun::host {

struct Plugin {
  HMODULE module = nullptr;
  decltype(&::GetPluginInfo) getPluginInfo = nullptr;
  decltype(&::IsSupported) isSupported = nullptr;
  decltype(&::GetPictureInfo) getPictureInfo = nullptr;
  decltype(&::GetPreview) getPreview = nullptr;
  decltype(&::GetPicture) getPicture = nullptr;
};

// OXLUN.spi from the folder this program runs from.
inline std::string PluginPath() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of("\\/") + 1) + "OXLUN.spi";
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
  return p;
}

// A fresh folder under the temporary path, removed with its files at the end.
class TempFolder {
 public:
  TempFolder() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    path_ = std::string(base) + "oxlun-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(GetTickCount());
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~TempFolder() {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((path_ + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::string name = path_ + "\\" + found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveDirectoryA(name.c_str());
        } else {
          DeleteFileA(name.c_str());
        }
      } while (FindNextFileA(h, &found));
      FindClose(h);
    }
    RemoveDirectoryA(path_.c_str());
  }
  std::string File(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

}  // namespace oxlun::host

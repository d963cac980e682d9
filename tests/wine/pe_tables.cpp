/*
 * Walks the PE headers of a module already mapped into this process and gathers the names it
 * exports and the DLLs it imports, finding each table through the optional header's data
 * directory.
 */
#include "tests/wine/pe_tables.h"

#include <cctype>

namespace oxlun::host {
namespace {

// A loaded module's handle is its base address, and the offsets in its headers are relative to
// that base.
const IMAGE_DATA_DIRECTORY& Directory(HMODULE module, int index) {
  auto* base = reinterpret_cast<const BYTE*>(module);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return nt->OptionalHeader.DataDirectory[index];
}

}  // namespace

std::set<std::string> ExportNames(HMODULE module) {
  std::set<std::string> names;
  auto* base = reinterpret_cast<const BYTE*>(module);
  const IMAGE_DATA_DIRECTORY& dir = Directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
  if (dir.VirtualAddress == 0) return names;
  auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    names.insert(reinterpret_cast<const char*>(base + nameRvas[i]));
  }
  return names;
}

std::set<std::string> ImportedDlls(HMODULE module) {
  std::set<std::string> names;
  auto* base = reinterpret_cast<const BYTE*>(module);
  const IMAGE_DATA_DIRECTORY& dir = Directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
  if (dir.VirtualAddress == 0) return names;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       d->Name != 0; ++d) {
    std::string name = reinterpret_cast<const char*>(base + d->Name);
    // The loader ignores case in DLL names, so they are folded to lower case for comparing; the
    // unsigned char cast keeps tolower defined for negative chars.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.insert(name);
  }
  return names;
}

}  // namespace oxlun::host

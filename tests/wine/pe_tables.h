// Reads the export and import tables of a module loaded in this process.
#pragma once

#include <windows.h>

#include <set>
#include <string>

namespace oxlun::host {

std::set<std::string> ExportNames(HMODULE module);
std::set<std::string> ImportedDlls(HMODULE module);

}  // namespace oxlun::host

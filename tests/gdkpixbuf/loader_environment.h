// What a process needs to drive the loader module through gdk-pixbuf: a
// loader cache naming the module and a MIME database knowing the QLN type,
// made in a folder of its own and named in the environment before gdk-pixbuf
// or GIO first look, never the system's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/test_files.h"

namespace oxlun::testing {

struct ToolRun {
  bool exited = false;  // ran and exited with status 0
  std::string out;
  std::string err;
};

// Runs a program to its end, with the runtime a sanitized module needs preloaded.
ToolRun RunTool(const std::vector<std::string>& args);

class LoaderEnvironment {
 public:
  // Registers `module` as gdk-pixbuf's only loader. Empty, or what went wrong.
  std::string Prepare(const std::string& module);
  void Remove() { dir_.reset(); }

 private:
  std::unique_ptr<TempDir> dir_;
};

// Bytes this process, and the children it has waited for, have read so far.
std::uint64_t BytesReadSoFar();

}  // namespace oxlun::testing

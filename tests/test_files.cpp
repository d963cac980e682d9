/*
 * Creates a uniquely named directory under the system's temporary path, writes test inputs into it
 * and deletes the whole tree on destruction. Failures to create or write throw; failures to delete
 * are ignored.
 */
#include "tests/test_files.h"

#include <filesystem>
#include <stdexcept>

#include <stdlib.h>

namespace oxlun::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "oxlun-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the pattern is the real path only after this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const builder::Bytes& bytes) const {
  std::string file = path_ + "/" + name;
  if (!builder::WriteFile(file, bytes)) throw std::runtime_error("cannot write " + file);
  return file;
}

}  // namespace oxlun::testing

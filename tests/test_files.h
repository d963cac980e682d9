// Temporary files for tests that go through file mode.
#pragma once

#include <string>

#include "builder/document_builder.h"

namespace oxlun::testing {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `bytes` to a file of that name inside the directory; returns its path.
  std::string Write(const std::string& name, const builder::Bytes& bytes) const;

 private:
  std::string path_;
};

}  // namespace oxlun::testing

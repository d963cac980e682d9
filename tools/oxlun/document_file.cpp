#include "tools/oxlun/document_file.h"

namespace oxlun::tool {
namespace {

// The exports refuse a file this small by name before reading a byte of it;
// so does the converter, so that it says of such a file what a viewer does.
constexpr std::uint64_t kSmallestFile = 89;

}  // namespace

ResultCode DocumentFile::Open(const std::string& path, const Limits& limits) {
  Close();
  std::uint64_t length = 0;
  FileSource& source = source_.emplace();
  if (!source.Open(path.c_str()) || !source.KnownLength(length) || length < kSmallestFile) {
    return ResultCode::kFileReadError;
  }
  service_.emplace(source, limits);
  return ResultCode::kSuccess;
}

}  // namespace oxlun::tool

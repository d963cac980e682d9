/*
 * Calls the library's exports by file name and checks the returned blocks before their pixels are
 * used; Load must come before Check, which fills the shape that bitmap() hands out.
 */
#include "tools/oxlun/host_picture.h"

#include "document/result_code.h"
#include "plugin/exports.h"

namespace oxlun::tool {
std::int32_t HostPicture::Load(const std::string& path, bool preview) {
  auto call = preview ? &GetPreview : &GetPicture;
  return call(path.c_str(), 0, 0, &blocks_.info, &blocks_.bits, nullptr, 0);
}

bool HostPicture::Check(std::string& problem) {
  if (blocks_.info == nullptr) {
    problem = "the library returned no bitmap header";
    return false;
  }
  if (!ReadBitmapShape(blocks_, shape_)) {
    problem = "the library returned a bitmap this tool doesn't know";
    return false;
  }
  // A bitmap of height zero has no rows, so missing bits are accepted there.
  if (blocks_.bits == nullptr && shape_.height != 0) {
    problem = "the library returned no pixel rows";
    return false;
  }
  return true;
}

std::string CodeText(std::int32_t code) {
  switch (code) {
    // Only these codes are cast to ResultCode; others are shown by number.
    case 0: case 2: case 3: case 4: case 6:
      return ResultText(static_cast<ResultCode>(code));
  }
  return "unknown error " + std::to_string(code);
}

}  // namespace oxlun::tool

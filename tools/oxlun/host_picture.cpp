#include "tools/oxlun/host_picture.h"

#include <cstdlib>
#include <cstring>

#include "document/result_code.h"
#include "plugin/exports.h"

namespace oxlun::tool {
namespace {

constexpr std::uint32_t kBitmapHeaderBytes = 40;

std::uint32_t ReadU32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);  // the header is little-endian, like this host
  return v;
}

std::uint16_t ReadU16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace

HostPicture::~HostPicture() {
  std::free(bits_);
  std::free(info_);
}

std::int32_t HostPicture::Load(const std::string& path, bool preview) {
  auto call = preview ? &GetPreview : &GetPicture;
  return call(path.c_str(), 0, 0, &info_, &bits_, nullptr, 0);
}

bool HostPicture::Check(std::string& problem) {
  if (info_ == nullptr) {
    problem = "the library returned no bitmap header";
    return false;
  }
  const std::uint8_t* h = static_cast<const std::uint8_t*>(info_);
  const std::int32_t width = static_cast<std::int32_t>(ReadU32(h + 4));
  const std::int32_t height = static_cast<std::int32_t>(ReadU32(h + 8));
  if (ReadU32(h) != kBitmapHeaderBytes || width < 0 || height < 0 || ReadU16(h + 12) != 1 ||
      ReadU16(h + 14) != 24 || ReadU32(h + 16) != 0) {
    problem = "the library returned a bitmap this tool doesn't know";
    return false;
  }
  width_ = static_cast<std::uint32_t>(width);
  height_ = static_cast<std::uint32_t>(height);
  rowStride_ = (static_cast<std::size_t>(width_) * 3 + 3) & ~std::size_t{3};
  if (bits_ == nullptr && height_ != 0) {
    problem = "the library returned no pixel rows";
    return false;
  }
  return true;
}

std::string CodeText(std::int32_t code) {
  switch (code) {
    case 0: case 2: case 3: case 4: case 6:
      return ResultText(static_cast<ResultCode>(code));
  }
  return "unknown error " + std::to_string(code);
}

}  // namespace oxlun::tool

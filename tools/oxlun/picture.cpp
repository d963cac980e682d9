#include "tools/oxlun/picture.h"

#include <cstring>
#include <new>

namespace oxlun::tool {

bool Picture::Allocate(std::uint32_t width, std::uint32_t height, RowLayout layout) {
  width_ = width;
  height_ = height;
  layout_ = layout;
  stride_ = layout == RowLayout::kTopDownRgb ? std::size_t{width} * 3 : BmpRowStride(width);
  const std::size_t bytes = stride_ * height;  // both below 2^16
  // Every pixel is painted; only the fill between a BMP's rows stays as set here.
  bytes_.reset(new (std::nothrow) std::uint8_t[bytes == 0 ? 1 : bytes]);
  if (bytes_ == nullptr) return false;
  if (layout == RowLayout::kBottomUpBgr) std::memset(bytes_.get(), 0xFF, bytes);
  return true;
}

PixelRows Picture::rows() const {
  if (layout_ == RowLayout::kTopDownRgb) {
    return {bytes_.get(), static_cast<std::ptrdiff_t>(stride_), width_, height_, ChannelOrder::kRgb};
  }
  // The last stored row is the top one.
  const std::size_t last = height_ == 0 ? 0 : std::size_t{height_ - 1} * stride_;
  return {bytes_.get() + last, -static_cast<std::ptrdiff_t>(stride_), width_, height_,
          ChannelOrder::kBgr};
}

ResultCode PaintPicture(PictureService& document, const PictureChoice& choice, RowLayout layout,
                        Picture& out) {
  if (!out.Allocate(choice.width, choice.height, layout)) return ResultCode::kOutOfMemory;
  return document.Paint(choice, out.rows());
}

}  // namespace oxlun::tool

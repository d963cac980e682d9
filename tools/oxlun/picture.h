// One picture in the converter's own rows, laid out as the file it goes
// into stores it, painted there by the picture service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "hosts/picture_service.h"
#include "tools/oxlun/image_writers.h"

namespace oxlun::tool {

enum class RowLayout : std::uint8_t {
  kTopDownRgb,   // a PNG's
  kBottomUpBgr,  // a BMP file's, the bitmap a viewer gets: rows padded to four bytes with 0xFF
};

class Picture {
 public:
  // False when the memory can't be had.
  bool Allocate(std::uint32_t width, std::uint32_t height, RowLayout layout);
  void Release() { bytes_.reset(); }

  // Where the service paints.
  PixelRows rows() const;
  // The rows as they are stored, first stored row first.
  const std::uint8_t* data() const { return bytes_.get(); }
  // For kTopDownRgb.
  PngRows png() const { return {bytes_.get(), stride_, width_, height_, false}; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t stride_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  RowLayout layout_ = RowLayout::kTopDownRgb;
};

// The choice (Choose's, or the stored preview) painted into `out`, allocated
// here in `layout`. The service's code, or kOutOfMemory.
ResultCode PaintPicture(PictureService& document, const PictureChoice& choice, RowLayout layout,
                        Picture& out);

}  // namespace oxlun::tool

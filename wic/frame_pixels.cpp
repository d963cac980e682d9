/*
 * Checks copy requests against the picture and the caller's buffer, and supplies 24-bit BGR pixels
 * for those that fit. CheckCopyRequest turns a client's signed rectangle into a CheckedRect, which
 * the copying code then uses without further bounds checks. FramePixels either paints through the
 * PictureService into the caller's rows or fills its own BgrRows and copies from them. Its kept_,
 * paintedOnce_ and failure_ fields carry that choice from one call to the next.
 */
#include "wic/frame_pixels.h"

#include <cstdlib>
#include <cstring>

namespace oxlun::wic {

RequestCheck CheckCopyRequest(std::uint32_t width, std::uint32_t height, const RequestRect* rect,
                              std::uint32_t stride, std::uint32_t bufferSize,
                              const std::uint8_t* buffer, CheckedRect& checked) {
  std::int64_t x = 0, y = 0, w = width, h = height;
  if (rect != nullptr) {
    x = rect->x;
    y = rect->y;
    w = rect->width;
    h = rect->height;
  }
  // 64-bit sums of 32-bit values can't wrap.
  if (x < 0 || y < 0 || w < 0 || h < 0 || x + w > width || y + h > height) {
    return RequestCheck::kInvalid;
  }
  if (buffer == nullptr) return RequestCheck::kInvalid;
  const std::uint64_t row = static_cast<std::uint64_t>(w) * 3;
  if (stride < row) return RequestCheck::kInvalid;
  // The last row needs only its pixels, not the full stride: 10 × 2 pixels at stride 32 need 32 +
  // 30 = 62 bytes. The h == 0 case keeps h - 1 from going negative.
  const std::uint64_t needed =
      h == 0 ? 0 : std::uint64_t{stride} * static_cast<std::uint64_t>(h - 1) + row;
  if (needed > bufferSize) return RequestCheck::kBufferTooSmall;
  checked = CheckedRect{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                        static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  return RequestCheck::kFits;
}

BgrRows::~BgrRows() { std::free(data_); }

BgrRows& BgrRows::operator=(BgrRows&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = other.data_;
    width_ = other.width_;
    height_ = other.height_;
    // The source gives up its pointer, so its destructor frees nothing and the rows have one
    // owner.
    other.data_ = nullptr;
    other.width_ = other.height_ = 0;
  }
  return *this;
}

void BgrRows::Release() {
  std::free(data_);
  data_ = nullptr;
  width_ = height_ = 0;
}

bool BgrRows::Allocate(std::uint32_t width, std::uint32_t height) {
  Release();
  width_ = width;
  height_ = height;
  std::size_t bytes = 0;
  // 65535² pixels of three bytes don't fit a 32-bit size.
  if (!ToSize(std::uint64_t{width} * height * 3, bytes)) return false;
  // A picture without pixels succeeds with data_ still null, so null alone doesn't mean failure.
  if (bytes == 0) return true;
  data_ = static_cast<std::uint8_t*>(std::malloc(bytes));
  return data_ != nullptr;
}

PixelRows BgrRows::rows() const {
  return PixelRows{data_, static_cast<std::ptrdiff_t>(std::size_t{width_} * 3), width_, height_,
                   ChannelOrder::kBgr};
}

void BgrRows::Copy(CheckedRect rect, std::uint8_t* buffer, std::size_t stride) const {
  // Also keeps the null data_ of a picture without pixels out of the pointer arithmetic below.
  if (rect.width == 0 || rect.height == 0) return;
  const std::size_t rowBytes = std::size_t{width_} * 3;
  // Rows are packed, so in a picture 4 pixels wide the pixel at x = 1, y = 2 starts at byte 2 × 12
  // + 3 = 27.
  const std::uint8_t* from = data_ + rect.y * rowBytes + std::size_t{rect.x} * 3;
  for (std::uint32_t row = 0; row < rect.height; ++row) {
    std::memcpy(buffer + row * stride, from + row * rowBytes, std::size_t{rect.width} * 3);
  }
}

ResultCode FramePixels::Copy(PictureService& service, CheckedRect rect, std::uint8_t* buffer,
                             std::size_t stride) {
  if (failure_ != ResultCode::kSuccess) return failure_;
  if (kept_) {
    CopyKept(rect, buffer, stride);
    return ResultCode::kSuccess;
  }
  const ResultCode code = Paint(service, rect, buffer, stride);
  if (code != ResultCode::kSuccess && code != ResultCode::kOutOfMemory) failure_ = code;
  return code;
}

ResultCode FramePixels::Paint(PictureService& service, CheckedRect rect, std::uint8_t* buffer,
                              std::size_t stride) {
  // The service's limits refuse a composite before any memory is taken.
  PictureChoice whole;
  ResultCode code = service.Choose(PictureSize{}, whole);
  if (code != ResultCode::kSuccess) return code;
  // Three successful requests for the whole picture in a row go three ways: the first paints into
  // the caller's buffer, the second paints and keeps a composite, the third copies from it.
  // paintedOnce_ is set only on success, so a retry after running out of memory may still paint
  // directly.
  if (!paintedOnce_ && rect.x == 0 && rect.y == 0 && rect.width == width_ && rect.height == height_) {
    const PixelRows caller{buffer, static_cast<std::ptrdiff_t>(stride), width_, height_,
                           ChannelOrder::kBgr};
    code = service.Paint(whole, caller);
    if (code == ResultCode::kSuccess) {
      paintedOnce_ = true;
      return code;
    }
    // A damaged layer leaves the layers below it painted; no half picture is
    // left in the caller's buffer.
    for (std::uint32_t y = 0; width_ != 0 && y < height_; ++y) {
      std::memset(buffer + y * stride, 0, std::size_t{width_} * 3);
    }
    return code;
  }
  if (!rows_.Allocate(width_, height_)) return ResultCode::kOutOfMemory;
  code = service.Paint(whole, rows_.rows());
  if (code != ResultCode::kSuccess) {
    rows_.Release();
    return code;
  }
  // Set only once the rows are fully painted. From here on Copy returns before reaching Paint, so
  // nothing reallocates or rewrites rows_ under a concurrent CopyKept.
  kept_ = true;
  CopyKept(rect, buffer, stride);
  return code;
}

}  // namespace oxlun::wic

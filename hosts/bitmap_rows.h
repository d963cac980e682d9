// The library's bitmap is bottom-up BGR rows padded to four bytes; every host
// toolkit wants top-down rows of its own channel order. One copy loop for all
// of them, over any rectangle of the picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hosts/host_bitmap.h"

namespace oxlun {

enum class PixelOrder {
  kRgb,   // gdk-pixbuf, QImage::Format_RGB888, PNG
  kBgr,   // WIC's 24bppBGR
  kRgba,  // canvas ImageData; alpha is 255
};

constexpr std::size_t BytesPerPixel(PixelOrder order) { return order == PixelOrder::kRgba ? 4 : 3; }

// A rectangle in top-down picture coordinates. The caller has checked that it
// lies inside the picture.
struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Copies `rect` of the bitmap whose rows start at `rows` to `out`, top row
// first, `outStride` bytes from one output row to the next.
inline void CopyRowsTopDown(const std::uint8_t* rows, const BitmapShape& shape, PixelRect rect,
                            std::uint8_t* out, std::size_t outStride, PixelOrder order) {
  const std::size_t step = BytesPerPixel(order);
  for (std::uint32_t row = 0; row < rect.height; ++row) {
    const std::size_t stored = static_cast<std::size_t>(shape.height) - 1 - (rect.y + row);
    const std::uint8_t* in = rows + stored * shape.rowStride + static_cast<std::size_t>(rect.x) * 3;
    std::uint8_t* o = out + static_cast<std::size_t>(row) * outStride;
    for (std::uint32_t x = 0; x < rect.width; ++x, in += 3, o += step) {
      if (order == PixelOrder::kBgr) {
        o[0] = in[0];
        o[1] = in[1];
        o[2] = in[2];
      } else {
        o[0] = in[2];
        o[1] = in[1];
        o[2] = in[0];
        if (order == PixelOrder::kRgba) o[3] = 0xFF;
      }
    }
  }
}

inline void CopyRowsTopDown(const std::uint8_t* rows, const BitmapShape& shape, std::uint8_t* out,
                            std::size_t outStride, PixelOrder order) {
  CopyRowsTopDown(rows, shape, PixelRect{0, 0, shape.width, shape.height}, out, outStride, order);
}

}  // namespace oxlun

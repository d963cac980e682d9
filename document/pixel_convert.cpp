/*
 * Reorders, widens and flips pixel rows with plain loops, three of them in place and one from a
 * source buffer into the caller's rows. Nothing here checks buffer sizes, so callers must pass
 * dimensions and strides that fit. The in-place loops depend on their order of reads and writes.
 */
#include "document/pixel_convert.h"

#include <algorithm>

namespace oxlun {

void SwapRedBlue(std::uint8_t* first, std::ptrdiff_t stride, std::uint32_t width,
                 std::uint32_t height) {
  for (std::uint32_t y = 0; y < height; ++y) {
    // The signed product lets a negative stride step towards lower addresses from the first row.
    std::uint8_t* p = first + static_cast<std::ptrdiff_t>(y) * stride;
    for (std::uint32_t x = 0; x < width; ++x, p += 3) std::swap(p[0], p[2]);
  }
}

void WidenBgr(std::uint8_t* first, std::ptrdiff_t stride, std::uint32_t width,
              std::uint32_t height, bool rgba) {
  const int blue = rgba ? 2 : 0;
  const int red = rgba ? 0 : 2;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = first + static_cast<std::ptrdiff_t>(y) * stride;
    // From the row's last pixel back: each wide pixel lies at or after its
    // narrow one, so nothing is overwritten before it has been read.
    for (std::uint32_t x = width; x-- > 0;) {
      const std::uint8_t* in = row + std::size_t{x} * 3;
      std::uint8_t* out = row + std::size_t{x} * 4;
      // All three bytes are read before any write because the pixels overlap: at x = 1 the input
      // is bytes 3 to 5 and the output bytes 4 to 7.
      const std::uint8_t b = in[0], g = in[1], r = in[2];
      out[blue] = b;
      out[1] = g;
      out[red] = r;
      out[3] = 0xFF;
    }
  }
}

namespace {

struct LayerPixelRule {
  bool rgba;
  bool fold;
  std::uint8_t opacity;

  void Turn(const std::uint8_t* in, std::uint8_t* out) const {
    const std::uint8_t b = in[0], g = in[1], r = in[2], a = in[3];
    out[rgba ? 2 : 0] = b;
    out[1] = g;
    out[rgba ? 0 : 2] = r;
    // An opacity of 128 keeps alpha as it is; 64 turns 200 into 100, and 255 would give 398, hence
    // the cap.
    out[3] = fold ? static_cast<std::uint8_t>(std::min(255u, (unsigned{a} * opacity) >> 7)) : a;
  }
};

}  // namespace

void TurnLayer(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, bool rgba,
               bool foldOpacity, std::uint8_t opacity) {
  const LayerPixelRule rule{rgba, foldOpacity, opacity};
  const std::size_t rowBytes = std::size_t{width} * 4;
  // Rows swap ends in pairs, each pixel turned on the way.
  for (std::uint32_t top = 0, bottom = height; top < bottom;) {
    // With height 3 this pairs rows 0 and 2, then row 1 with itself, which is turned without a
    // swap.
    --bottom;
    std::uint8_t* a = pixels + top * rowBytes;
    std::uint8_t* b = pixels + bottom * rowBytes;
    if (a == b) {
      for (std::uint32_t x = 0; x < width; ++x) rule.Turn(a + x * 4, a + x * 4);
    } else {
      for (std::uint32_t x = 0; x < width; ++x) {
        // Holds the turned upper pixel, as the next line overwrites its place with the lower one.
        std::uint8_t upper[4];
        rule.Turn(a + x * 4, upper);
        rule.Turn(b + x * 4, a + x * 4);
        std::copy(upper, upper + 4, b + x * 4);
      }
    }
    ++top;
  }
}

void CopyPreviewPixels(const std::uint8_t* pixels, const PixelRows& rows) {
  const std::size_t step = BytesPerPixel(rows.order);
  const bool swap = rows.order == ChannelOrder::kRgb || rows.order == ChannelOrder::kRgba;
  const std::uint8_t* in = pixels;
  // Input runs forward while y counts down, so the first stored row lands in the bottom one.
  for (std::uint32_t y = rows.height; y-- > 0;) {
    std::uint8_t* out = rows.top + static_cast<std::ptrdiff_t>(y) * rows.stride;
    for (std::uint32_t x = 0; x < rows.width; ++x, in += 4, out += step) {
      out[0] = swap ? in[2] : in[0];
      out[1] = in[1];
      out[2] = swap ? in[0] : in[2];
      // With three-byte pixels, out[3] would already belong to the next pixel or lie past the
      // row's pixels.
      if (step == 4) out[3] = 0xFF;
    }
  }
}

}  // namespace oxlun

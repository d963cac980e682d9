// The plain loops that turn the document's and the compositor's own layouts
// into the caller's: BGR swapped to RGB, packed BGR widened to four bytes a
// pixel, stored BGRA layers turned top-down with their alpha as asked, the
// preview's BGRx copied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "document/face.h"

namespace oxlun {

// Swaps the first and third byte of each 3-byte pixel of `height` rows of
// `width` pixels, `stride` bytes apart.
void SwapRedBlue(std::uint8_t* first, std::ptrdiff_t stride, std::uint32_t width,
                 std::uint32_t height);

// Rows that start with width 3-byte BGR pixels, in room for width 4-byte
// ones, widened in place to BGRA or, with `rgba`, RGBA; alpha is 255.
void WidenBgr(std::uint8_t* first, std::ptrdiff_t stride, std::uint32_t width,
              std::uint32_t height, bool rgba);

// A layer as inflated (BGRA, the first stored row the picture's bottom row,
// packed) turned in place into packed top-down rows; with `rgba` blue and red
// swap places, and with `foldOpacity` alpha becomes min(alpha × opacity >> 7, 255).
void TurnLayer(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, bool rgba,
               bool foldOpacity, std::uint8_t opacity);

// A stored preview's BGRx pixels (rows.width × rows.height, the first stored
// row the picture's bottom one) into the caller's rows.
void CopyPreviewPixels(const std::uint8_t* pixels, const PixelRows& rows);

}  // namespace oxlun

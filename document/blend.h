// Blends one inflated layer onto the output rows.
//
// For a pixel of alpha a under a layer of opacity o: a = 0 leaves the
// destination alone; otherwise v = min((a × o) >> 7, 255), and v = 255 copies
// the source's blue, green and red, while a smaller v gives, per channel,
// D = S × k / 256 + D × (256 − k) / 256 (each quotient floored) with k = v + 1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oxlun {

inline constexpr std::uint32_t kNoExactRow = UINT32_MAX;

// Destination rows of 3-byte BGR pixels in any memory layout: stored row y
// (the first stored row is the picture's bottom row) starts at
// first + y × step, step of either sign. A pixel is read and written as part
// of a wider word, whatever else of it going back unchanged, so some bytes
// past each row's last pixel must be readable: those of the next row in
// memory, or spare bytes after the block. `exactRow` names the one stored row
// after which nothing may be touched (the last in memory of a caller's
// buffer), or is kNoExactRow.
struct BlendRows {
  std::uint8_t* first = nullptr;
  std::ptrdiff_t step = 0;
  std::uint32_t exactRow = kNoExactRow;
};

// `scratch` holds width × height BGRA pixels, rows of width × 4 bytes.
// `rows` holds height rows of RowStride(width) bytes of BGR and at least 4
// bytes after the last row: a destination pixel is read as (part of) a wider
// word than its 3 bytes, and whatever else of that word is written goes back
// unchanged.
void BlendLayer(const std::uint8_t* scratch, std::uint8_t* rows, std::uint32_t width,
                std::uint32_t height, std::uint8_t opacity);
// The same onto rows laid out as `rows` says; the first `height` stored rows.
void BlendLayer(const std::uint8_t* scratch, const BlendRows& rows, std::uint32_t width,
                std::uint32_t height, std::uint8_t opacity);

// The implementations BlendLayer chooses from; every one gives the same bytes.
enum class BlendPath { kScalar, kSse2, kAvx2, kSimd128 };  // kSimd128: WebAssembly SIMD

// Whether this build and this processor can run the path.
bool IsBlendPathAvailable(BlendPath path);
const char* BlendPathName(BlendPath path);
// The path BlendLayer takes on this processor.
BlendPath ChooseBlendPath();
// BlendLayer through one given path, which must be available.
void BlendLayerWith(BlendPath path, const std::uint8_t* scratch, std::uint8_t* rows,
                    std::uint32_t width, std::uint32_t height, std::uint8_t opacity);
void BlendLayerWith(BlendPath path, const std::uint8_t* scratch, const BlendRows& rows,
                    std::uint32_t width, std::uint32_t height, std::uint8_t opacity);

}  // namespace oxlun

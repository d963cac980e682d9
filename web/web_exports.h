// What the page's script calls in the module, and the records it reads at
// fixed offsets (wasm32). Pointers are into the module's memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "document/face.h"

// What the page learns before compositing.
struct WebDescription {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t layerCount;
  std::uint32_t fits;  // 1 when a composite fits in what memory may still grow to
};

// A picture for a canvas. rgba is null when nothing was painted, and for an
// empty picture.
struct WebPicture {
  std::int32_t code;
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t* rgba;
  double milliseconds;  // the composite's own time
};

extern "C" {

// The header's code; on success `out` holds the picture's size, the layer
// count and whether a composite can fit.
std::int32_t OxlunWebDescribe(const std::uint8_t* doc, std::size_t len, WebDescription* out);

// The layer table, lowest first, into `out`; `*count` is how many the table
// holds. A damaged table keeps the rows before the damage.
std::int32_t OxlunWebReadLayers(const std::uint8_t* doc, std::size_t len, oxlun::LayerInfo* out,
                                std::uint32_t capacity, std::uint32_t* count);

// Every layer as `switches` has it, onto white. On 3 or 4 from a layer the
// rows hold the picture up to it.
WebPicture* OxlunWebComposite(const std::uint8_t* doc, std::size_t len, const oxlun::LayerSwitch* switches,
                              std::uint32_t switchCount);

// The stored preview; 2 when none is stored.
WebPicture* OxlunWebPreview(const std::uint8_t* doc, std::size_t len);

// The picture averaged down into `out`, `width` × `height` RGBA pixels no
// larger than the picture: each the mean of the block of pixels it covers.
// 0, or kInvalidArgument for sizes that don't fit that.
std::int32_t OxlunWebScale(const WebPicture* picture, std::uint8_t* out, std::uint32_t width,
                           std::uint32_t height);

void OxlunWebFreePicture(WebPicture* picture);

// The library's words for a code, NUL-terminated.
const char* OxlunWebResultText(std::int32_t code);

// What the module's allocator holds now, for the page to show what it keeps.
std::uint32_t OxlunWebBytesInUse();

}  // extern "C"

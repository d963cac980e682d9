// The limit every host of ours (the converter and the desktop plugins) puts on
// a picture before compositing it: a file of a few bytes can claim 65535 × 65535
// pixels, 12 GB of bitmap, and a thumbnailer opens whatever lands in a folder.
// The plug-in itself keeps no such limit.
#pragma once

#include <cstdint>

namespace oxlun {

constexpr std::uint64_t kDefaultMaxPixels = 178'000'000;

constexpr bool ExceedsPixelLimit(std::uint64_t width, std::uint64_t height, std::uint64_t limit) {
  return width * height > limit;  // both below 2^16
}

}  // namespace oxlun

// The page's entry points (web/web_exports.cpp) as the page calls them: the
// document described, its layers read, its preview, and the composite as
// stored and with every layer switched, averaged down as the page shows it.
#include <cstdlib>
#include <vector>

#include "document/face.h"
#include "fuzz/fuzz_target.h"
#include "web/web_exports.h"

namespace {

// Every pixel of what is handed to a canvas is read, as the canvas would.
void ExpectOpaque(const std::uint8_t* rgba, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) {
    if (rgba[i * 4 + 3] != 0xFF) std::abort();
  }
}

void Show(WebPicture* picture) {
  if (picture == nullptr) return;
  if (picture->rgba != nullptr) {
    ExpectOpaque(picture->rgba, std::size_t{picture->width} * picture->height);
    // Halved, and down to one row and one column: blocks of every shape.
    const std::uint32_t sizes[][2] = {{(picture->width + 1) / 2, (picture->height + 1) / 2},
                                      {picture->width, 1}, {1, picture->height}};
    for (const auto& size : sizes) {
      std::vector<std::uint8_t> out(std::size_t{size[0]} * size[1] * 4);
      if (OxlunWebScale(picture, out.data(), size[0], size[1]) != 0) std::abort();
      ExpectOpaque(out.data(), out.size() / 4);
    }
  }
  OxlunWebFreePicture(picture);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WebDescription description;
  if (OxlunWebDescribe(data, size, &description) != 0) return 0;
  std::vector<oxlun::LayerInfo> layers(description.layerCount);
  std::uint32_t count = 0;
  OxlunWebReadLayers(data, size, layers.data(), description.layerCount, &count);
  if (count > description.layerCount) std::abort();
  Show(OxlunWebPreview(data, size));
  if (description.fits == 0) return 0;
  Show(OxlunWebComposite(data, size, nullptr, 0));
  std::vector<oxlun::LayerSwitch> switches(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    switches[i] = layers[i].visible ? oxlun::LayerSwitch::kHidden : oxlun::LayerSwitch::kShown;
  }
  Show(OxlunWebComposite(data, size, switches.data(), count));
  return 0;
}

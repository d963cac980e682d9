// The page's entry points (web/web_exports.cpp) as the page calls them: the
// document described, its layers read, its preview, and the composite as
// stored and with every layer switched.
#include <cstdlib>
#include <vector>

#include "document/face.h"
#include "fuzz/fuzz_target.h"

// The records as the script reads them.
struct WebDescription {
  std::uint32_t width, height, layerCount, fits;
};
struct WebPicture {
  std::int32_t code;
  std::uint32_t width, height;
  std::uint8_t* rgba;
  double milliseconds;
};

extern "C" {
std::int32_t OxlunWebDescribe(const std::uint8_t* doc, std::size_t len, WebDescription* out);
std::int32_t OxlunWebReadLayers(const std::uint8_t* doc, std::size_t len, oxlun::LayerInfo* out,
                                std::uint32_t capacity, std::uint32_t* count);
WebPicture* OxlunWebComposite(const std::uint8_t* doc, std::size_t len, const oxlun::LayerSwitch* switches,
                              std::uint32_t switchCount);
WebPicture* OxlunWebPreview(const std::uint8_t* doc, std::size_t len);
void OxlunWebFreePicture(WebPicture* picture);
}

namespace {

// Every pixel of what is handed to a canvas is read, as the canvas would.
void Show(WebPicture* picture, bool opaque) {
  if (picture == nullptr) return;
  if (picture->rgba != nullptr) {
    const std::size_t bytes = std::size_t{picture->width} * picture->height * 4;
    for (std::size_t i = 3; i < bytes; i += 4) {
      if (opaque && picture->rgba[i] != 0xFF) std::abort();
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
  Show(OxlunWebPreview(data, size), true);
  if (description.fits == 0) return 0;
  Show(OxlunWebComposite(data, size, nullptr, 0), true);
  std::vector<oxlun::LayerSwitch> switches(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    switches[i] = layers[i].visible ? oxlun::LayerSwitch::kHidden : oxlun::LayerSwitch::kShown;
  }
  Show(OxlunWebComposite(data, size, switches.data(), count), true);
  return 0;
}

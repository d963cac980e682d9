// Documents that look like paintings: an opaque textured background, then
// layers of soft-edged shapes and strokes over transparency, at mixed
// opacities, with a stored preview. The benchmark, the tests and the
// converter's sample all use this one generator.
#pragma once

#include <cstdint>

#include "builder/document_builder.h"

namespace oxlun::builder {

struct PaintingOptions {
  std::uint16_t width = 1024;
  std::uint16_t height = 768;
  int layers = 8;             // the background included
  std::uint32_t seed = 1;
  int level = 6;              // zlib level of the layer streams
  std::uint16_t previewMax = 256;  // longest side of the stored preview
};

DocumentSpec MakePainting(const PaintingOptions& options);

}  // namespace oxlun::builder

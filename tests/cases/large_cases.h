// Documents of a few bytes that claim the largest pictures, which every host
// must refuse without touching gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "builder/document_builder.h"

namespace oxlun::cases {

// 65535 visible layers of a few bytes each, the last `missing` of them absent.
inline builder::DocumentSpec TinyLayers(std::uint16_t side, std::size_t missing) {
  builder::DocumentSpec spec;
  spec.width = spec.height = side;
  spec.layerCount = 65535;
  builder::LayerSpec tiny;
  tiny.recordLength = 35;  // just reaches the flags byte
  tiny.stream = builder::Compress(builder::SolidPixels(1, 1, 1, 2, 3, 255));
  spec.layers.assign(65535 - missing, tiny);
  return spec;
}

// A side × side picture with a 65535 × 65535 preview claimed, one small layer
// and sixteen bytes of preview.
inline builder::DocumentSpec HugePreviewClaim(std::uint16_t side) {
  builder::DocumentSpec largest;
  largest.width = largest.height = side;
  largest.previewWidth = largest.previewHeight = 65535;
  largest.previewPixels = builder::NoiseBytes(16, 1);
  largest.layers.push_back(builder::LayerSpec{});
  largest.layers[0].pixels = builder::SolidPixels(2, 2, 0, 0, 0, 255);
  return largest;
}

}  // namespace oxlun::cases

// One valid document with a preview and several layers, and what each export
// must give for it cut short at any length: shared by the native tests and
// the Wine host. The expectations come from the layout, worked out here from
// the document's description rather than by reading the bytes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "builder/document_builder.h"
#include "tests/cases/picture_cases.h"
#include "tests/cases/preview_cases.h"

namespace oxlun::cases {

struct CutExpectation {
  std::int32_t infoCode;
  std::int32_t pictureCode;
  std::optional<std::size_t> layersKept;  // both blocks handed over, with these layers
  std::int32_t previewCode;               // 0: the whole preview handed over
  std::int32_t probe;                     // IsSupported on the file's handle
};

class TruncationSweep {
 public:
  TruncationSweep() {
    spec_.width = 6;
    spec_.height = 5;
    spec_.infoLength = 10;  // four bytes past the layer count that nobody reads
    spec_.previewWidth = 3;
    spec_.previewHeight = 2;
    spec_.previewPixels = builder::NoiseBytes(3 * 2 * 4, 40);
    const builder::DocumentSpec noise = NoiseLayers(6, 5, 41);
    spec_.layers = noise.layers;  // opaque base, then two partly covered layers
    spec_.layers.insert(spec_.layers.begin() + 1, noise.layers[2]);
    spec_.layers[1].flags = 0;  // a hidden one between them
    spec_.layers[1].opacity = 99;
    for (builder::LayerSpec& layer : spec_.layers) layer.stream = builder::Compress(layer.pixels);
    document_ = builder::BuildDocument(spec_);

    const std::size_t n = spec_.infoLength;
    const std::size_t m = spec_.previewPixels.size();
    previewEnd_ = 20 + n + m;
    tableStart_ = previewEnd_ + 4;
    std::size_t at = tableStart_;
    for (const builder::LayerSpec& layer : spec_.layers) {
      at += spec_.layers[0].recordLength + 4 + layer.stream->size();
      layerEnds_.push_back(at);
    }
  }

  const builder::DocumentSpec& spec() const { return spec_; }
  const builder::Bytes& document() const { return document_; }

  // The document's first `size` bytes, from memory or as a whole file.
  CutExpectation Expected(std::size_t size, bool fromFile) const {
    if (fromFile && size <= 88) return {6, 6, std::nullopt, 6, 0};
    CutExpectation e{};
    e.probe = -1;
    // Width and height are all the picture information needs.
    e.infoCode = size < 4 ? 2 : size < 16 ? 3 : 0;
    e.previewCode = size < previewEnd_ ? 3 : 0;
    e.pictureCode = 3;
    if (size >= tableStart_) {
      // Nothing is allocated before the layer table's length is in; after
      // that, the layers that end before the cut are kept.
      std::size_t kept = 0;
      while (kept < layerEnds_.size() && layerEnds_[kept] <= size) ++kept;
      e.layersKept = kept;
      if (kept == layerEnds_.size()) e.pictureCode = 0;
    }
    return e;
  }

  builder::Bytes PictureRows(std::size_t layersKept) const {
    return ReferencePicture(spec_, layersKept);
  }
  builder::Bytes PreviewBits() const {
    return PreviewRows(spec_.previewPixels, spec_.previewWidth, spec_.previewHeight);
  }

 private:
  builder::DocumentSpec spec_;
  builder::Bytes document_;
  std::size_t previewEnd_ = 0;
  std::size_t tableStart_ = 0;
  std::vector<std::size_t> layerEnds_;
};

}  // namespace oxlun::cases

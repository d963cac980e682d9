// Documents and the pictures they must give, shared by the native tests and
// the Wine host, with a plain per-pixel, per-channel composite to hold the
// plug-in to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/document_builder.h"
#include "builder/painting.h"
#include "tests/cases/bitmap.h"
#include "tests/cases/picture_info_cases.h"
#include "tests/cases/stream_cases.h"

namespace oxlun::cases {

// One channel of a pixel of alpha `alpha` under a layer of `opacity` over `d`.
inline std::uint8_t ReferenceChannel(std::uint8_t s, std::uint8_t d, std::uint8_t alpha,
                                     std::uint8_t opacity) {
  if (alpha == 0) return d;
  const unsigned v = static_cast<unsigned>(alpha) * opacity / 128;
  if (v >= 255) return s;  // full weight, and anything above it
  const unsigned k = v + 1;
  return static_cast<std::uint8_t>(s * k / 256 + d * (256 - k) / 256);
}

// The picture of the first `layerCount` layers of `spec` (hidden ones
// skipped): white rows, then each visible layer blended pixel by pixel. Bytes
// a layer lacks are zero, so its missing pixels are transparent; bytes past
// width × height × 4 are not pixels.
inline builder::Bytes ReferencePicture(const builder::DocumentSpec& spec, std::size_t layerCount) {
  const std::size_t stride = Stride(spec.width);
  builder::Bytes rows(stride * spec.height, 0xFF);
  for (std::size_t i = 0; i < layerCount && i < spec.layers.size(); ++i) {
    const builder::LayerSpec& layer = spec.layers[i];
    if ((layer.flags & 1) == 0) continue;
    builder::Bytes pixels = layer.pixels;
    pixels.resize(static_cast<std::size_t>(spec.width) * spec.height * 4, 0);
    for (std::size_t y = 0; y < spec.height; ++y) {
      for (std::size_t x = 0; x < spec.width; ++x) {
        const std::uint8_t* s = &pixels[(y * spec.width + x) * 4];
        std::uint8_t* d = &rows[y * stride + x * 3];
        for (int c = 0; c < 3; ++c) d[c] = ReferenceChannel(s[c], d[c], s[3], layer.opacity);
      }
    }
  }
  return rows;
}

struct PictureCase {
  std::string name;
  builder::Bytes document;
  std::int32_t code;
  bool handles;  // both blocks handed over; else both slots untouched
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  builder::Bytes rows;  // without the spare bytes
};

// A small document with two visible layers of noise over an opaque one.
inline builder::DocumentSpec NoiseLayers(std::uint16_t width, std::uint16_t height,
                                         std::uint32_t seed) {
  builder::DocumentSpec spec;
  spec.width = width;
  spec.height = height;
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  builder::LayerSpec base;
  base.pixels = builder::NoiseBytes(bytes, seed);
  for (std::size_t i = 3; i < bytes; i += 4) base.pixels[i] = 255;
  spec.layers.push_back(base);
  for (std::uint8_t opacity : {128, 77}) {
    builder::LayerSpec layer;
    layer.opacity = opacity;
    layer.pixels = builder::NoiseBytes(bytes, seed + opacity);
    // Runs of transparent and opaque pixels among the partly covered ones.
    for (std::size_t p = 0; p * 4 < bytes; ++p) {
      if (p % 11 < 3) layer.pixels[p * 4 + 3] = 0;
      if (p % 11 == 5) layer.pixels[p * 4 + 3] = 255;
    }
    spec.layers.push_back(layer);
  }
  return spec;
}

inline PictureCase Composited(std::string name, const builder::DocumentSpec& spec,
                              std::int32_t code = 0, std::size_t layersComposited = SIZE_MAX) {
  PictureCase c{std::move(name), Padded(builder::BuildDocument(spec), 89), code, true,
                spec.width, spec.height, ReferencePicture(spec, layersComposited)};
  return c;
}

inline PictureCase Refused(std::string name, builder::Bytes document, std::int32_t code) {
  return PictureCase{std::move(name), Padded(std::move(document), 89), code, false};
}

// Every case is at least 89 bytes, so it reads the same from a file as from memory.
inline std::vector<PictureCase> PictureCases() {
  std::vector<PictureCase> cases;

  builder::PaintingOptions small;
  small.width = 37;
  small.height = 23;
  small.previewMax = 8;
  cases.push_back(Composited("painting", builder::MakePainting(small)));

  small.width = 64;
  small.height = 48;
  small.seed = 5;
  small.level = 1;
  builder::DocumentSpec mixed = builder::MakePainting(small);
  mixed.layers[2].flags = 0;
  mixed.layers[3].opacity = 255;  // above full weight: saturates to a copy
  mixed.layers[5].opacity = 0;
  mixed.layers[6].flags = 0xFF;
  cases.push_back(Composited("painting with hidden layers and extreme opacities", mixed));

  for (std::uint16_t width = 1; width <= 5; ++width) {
    cases.push_back(Composited("width " + std::to_string(width), NoiseLayers(width, 3, width)));
  }
  cases.push_back(Composited("odd size", NoiseLayers(29, 7, 99)));

  builder::DocumentSpec none = NoiseLayers(6, 4, 1);
  none.layers.clear();
  cases.push_back(Composited("no layers", none));

  builder::DocumentSpec hidden = NoiseLayers(6, 4, 2);
  for (auto& layer : hidden.layers) layer.flags = 0xFE;
  hidden.layers[1].stream = builder::NoiseBytes(50, 3);
  cases.push_back(Composited("all hidden, one with a garbage stream", hidden));

  builder::DocumentSpec garbage = NoiseLayers(9, 5, 3);
  garbage.layers[1].flags = 0;
  garbage.layers[1].stream = builder::NoiseBytes(70, 4);
  cases.push_back(Composited("hidden layer with a garbage stream", garbage));

  for (std::uint16_t w : {0, 7}) {
    builder::DocumentSpec empty = NoiseLayers(w, static_cast<std::uint16_t>(7 - w), 4);
    cases.push_back(Composited(w == 0 ? "zero width" : "zero height", empty));
  }

  // Short streams: whatever they don't supply, a partial last pixel included,
  // is transparent rather than what the layer below left in the buffer.
  builder::DocumentSpec shortOnes = NoiseLayers(10, 6, 5);
  shortOnes.layers[1].pixels.resize(10 * 6 * 4 / 2 + 2);
  shortOnes.layers[2].pixels.resize(10 * 6 * 4 - 1);
  cases.push_back(Composited("streams that inflate short", shortOnes));

  builder::DocumentSpec shortFirst = NoiseLayers(10, 6, 6);
  shortFirst.layers[0].pixels.resize(17 * 4);
  cases.push_back(Composited("short lowest layer", shortFirst));

  builder::DocumentSpec exact = NoiseLayers(11, 3, 7);
  exact.layers[1].pixels.resize(11 * 3 * 4 + 16, 0xEE);
  cases.push_back(Composited("stream that fills the scratch buffer exactly", exact));

  builder::DocumentSpec over = NoiseLayers(11, 3, 8);
  over.layers[1].pixels.resize(11 * 3 * 4 + 17, 0xEE);
  cases.push_back(Composited("stream one byte beyond the scratch buffer", over, 3, 1));

  builder::DocumentSpec damaged = NoiseLayers(8, 8, 9);
  damaged.layers.push_back(damaged.layers[1]);
  damaged.layers[2].stream = builder::Compress(damaged.layers[2].pixels);
  (*damaged.layers[2].stream)[damaged.layers[2].stream->size() / 2] ^= 0x55;
  cases.push_back(Composited("damaged stream stops the layers above it", damaged, 3, 2));

  builder::DocumentSpec truncated = NoiseLayers(8, 8, 10);
  truncated.layers[1].stream = builder::Compress(truncated.layers[1].pixels);
  truncated.layers[1].stream->resize(truncated.layers[1].stream->size() - 5);
  cases.push_back(Composited("truncated stream", truncated, 3, 1));

  // Each stream of the stream table as the middle one of three layers: zlib's
  // verdict, the layers below a damaged one kept and those above it not.
  for (const StreamCase& stream : StreamCases()) {
    builder::DocumentSpec spec = NoiseLayers(stream.width, stream.height, 15);
    spec.layers[1].stream = stream.stream;
    spec.layers[1].pixels = stream.output;
    cases.push_back(Composited("stream: " + stream.name, spec, stream.inflates ? 0 : 3,
                               stream.inflates ? SIZE_MAX : 1));
  }

  builder::DocumentSpec emptyStream = NoiseLayers(8, 8, 11);
  emptyStream.layers[2].stream = builder::Bytes();
  cases.push_back(Composited("empty stream", emptyStream, 3, 2));

  builder::Bytes wrongPrefix = builder::BuildDocument(NoiseLayers(4, 4, 12));
  wrongPrefix[0] = 'X';
  cases.push_back(Refused("wrong prefix", wrongPrefix, 3));
  builder::Bytes prefixOnly = builder::BuildDocument(NoiseLayers(4, 4, 13));
  prefixOnly[4] = 'X';
  cases.push_back(Composited("prefix without the rest of the magic", NoiseLayers(4, 4, 13)));
  cases.back().document = Padded(prefixOnly, 89);

  // Lengths that run past the end or would wrap a 32-bit offset. Before the
  // layer table nothing is allocated yet; within it, the layers below the
  // entry that doesn't fit are kept.
  builder::DocumentSpec table = NoiseLayers(3, 2, 14);
  const builder::Bytes good = builder::BuildDocument(table);
  const std::size_t mAt = 12 + 6 + 4;
  const std::size_t lAt = mAt + 4;
  const std::size_t firstZAt = lAt + 4 + 40;
  struct Length {
    const char* name;
    std::size_t at;
    std::uint32_t value;
    std::size_t layersKept;  // SIZE_MAX: refused before the bitmap exists
  } lengths[] = {
      {"N wraps", 8, 0xFFFFFFF4u, SIZE_MAX},
      {"M wraps", mAt, 0xFFFFFFFFu, SIZE_MAX},
      {"L wraps", lAt, 0xFFFFFFFCu, 0},
      {"Z wraps", firstZAt, 0xFFFFFFF0u, 0},
      {"Z one byte too long", firstZAt, 0, 0},
  };
  lengths[4].value = static_cast<std::uint32_t>(good.size() - (firstZAt + 4) + 1);
  for (const Length& l : lengths) {
    builder::Bytes bytes = good;
    PutU32(bytes, l.at, l.value);
    if (l.layersKept == SIZE_MAX) {
      cases.push_back(Refused(l.name, bytes, 3));
    } else {
      cases.push_back(Composited(l.name, table, 3, l.layersKept));
      cases.back().document = Padded(bytes, 89);
    }
  }
  builder::DocumentSpec tooMany = table;
  tooMany.layerCount = 4;
  cases.push_back(Composited("layer count beyond the table", tooMany, 3, 3));
  builder::Bytes cut = good;
  cut.resize(cut.size() - 1);
  cases.push_back(Composited("last stream cut short", table, 3, 2));
  cases.back().document = Padded(cut, 89);

  // width × height × 4 + 16 beyond 32 bits: the scratch buffer can't be had.
  builder::DocumentSpec huge;
  huge.width = 65535;
  huge.height = 65535;
  huge.layers.push_back(builder::LayerSpec{});
  huge.layers[0].pixels = builder::SolidPixels(2, 2, 0, 0, 0, 255);
  cases.push_back(Refused("65535 x 65535", builder::BuildDocument(huge), 4));
  return cases;
}

}  // namespace oxlun::cases

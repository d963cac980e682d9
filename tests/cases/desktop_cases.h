// The documents that the desktop plugins (the gdk-pixbuf loader, the Qt
// image-format plugins) are held to, and the pictures the exports give for
// them, as packed top-down RGB rows: what a toolkit's image must hold.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builder/document_builder.h"
#include "builder/painting.h"
#include "plugin/exports.h"

namespace oxlun::cases {

// A picture as packed RGB rows, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// What a host gets from one of the picture exports, turned upright and into RGB.
template <typename Export>
Picture FromExport(Export picture, const builder::Bytes& document) {
  OxlunHandle info = nullptr;
  OxlunHandle bits = nullptr;
  Picture out;
  EXPECT_EQ(picture(reinterpret_cast<const char*>(document.data()),
                    static_cast<OxlunLength>(document.size()), 1, &info, &bits, nullptr, 0),
            0);
  if (info != nullptr && bits != nullptr) {
    std::int32_t header[3];
    std::memcpy(header, info, sizeof header);
    out.width = header[1];
    out.height = header[2];
    const std::size_t stride = (static_cast<std::size_t>(out.width) * 3 + 3) & ~std::size_t{3};
    const auto* rows = static_cast<const std::uint8_t*>(bits);
    for (int y = out.height - 1; y >= 0; --y) {
      const std::uint8_t* p = rows + static_cast<std::size_t>(y) * stride;
      for (int x = 0; x < out.width; ++x, p += 3) out.rgb.insert(out.rgb.end(), {p[2], p[1], p[0]});
    }
  }
  std::free(info);
  std::free(bits);
  return out;
}

inline Picture Composite(const builder::Bytes& document) { return FromExport(GetPicture, document); }
inline Picture StoredPreview(const builder::Bytes& document) {
  return FromExport(GetPreview, document);
}

inline ::testing::AssertionResult SamePicture(const Picture& actual, const Picture& expected) {
  if (actual.width != expected.width || actual.height != expected.height) {
    return ::testing::AssertionFailure() << actual.width << " x " << actual.height << " instead of "
                                         << expected.width << " x " << expected.height;
  }
  auto [a, e] = std::mismatch(actual.rgb.begin(), actual.rgb.end(), expected.rgb.begin(),
                              expected.rgb.end());
  if (a != actual.rgb.end() || e != expected.rgb.end()) {
    const std::size_t at = static_cast<std::size_t>(a - actual.rgb.begin());
    const std::size_t row = static_cast<std::size_t>(actual.width) * 3;
    return ::testing::AssertionFailure()
           << "first difference at x " << at % row / 3 << ", y " << at / row << ", channel "
           << at % 3 << ": " << (a == actual.rgb.end() ? -1 : int{*a}) << " instead of "
           << (e == expected.rgb.end() ? -1 : int{*e});
  }
  return ::testing::AssertionSuccess();
}

inline builder::Bytes Painting(std::uint16_t width, std::uint16_t height, int layers,
                               std::uint16_t previewMax, std::uint32_t seed) {
  const builder::PaintingOptions options{
      .width = width, .height = height, .layers = layers, .seed = seed, .previewMax = previewMax};
  return builder::BuildDocument(builder::MakePainting(options));
}

// 97 x 61 pixels with a 32 x 20 preview of noise, so that a picture made
// from the preview can't pass for one made from the layers.
inline builder::DocumentSpec NoisyPreviewSpec() {
  const builder::PaintingOptions options{.width = 97, .height = 61, .layers = 4, .previewMax = 32};
  builder::DocumentSpec spec = builder::MakePainting(options);
  spec.previewPixels = builder::NoiseBytes(spec.previewPixels.size(), 5);
  return spec;
}

// A preview of noise as large as the picture: it must not stand in for it.
inline builder::Bytes FullSizePreview() {
  const builder::PaintingOptions options{.width = 12, .height = 7, .layers = 3};
  builder::DocumentSpec spec = builder::MakePainting(options);
  spec.previewPixels = builder::NoiseBytes(spec.previewPixels.size(), 6);
  return builder::BuildDocument(spec);
}

inline builder::Bytes WithoutPreview(builder::DocumentSpec spec) {
  spec.previewWidth = 0;
  spec.previewHeight = 0;
  spec.previewPixels.clear();
  return builder::BuildDocument(spec);
}

struct DocumentCase {
  const char* name;
  builder::Bytes document;
};

// Documents every plugin must give the composite of.
inline std::vector<DocumentCase> DesktopDocuments() {
  builder::DocumentSpec hidden;
  hidden.width = 5;
  hidden.height = 3;
  builder::LayerSpec visible;
  visible.pixels = builder::SolidPixels(5, 3, 10, 120, 230, 200);
  builder::LayerSpec damaged;
  damaged.flags = 0;
  damaged.stream = builder::NoiseBytes(40, 2);
  hidden.layers = {visible, damaged};
  builder::DocumentSpec bare;
  bare.width = 6;
  bare.height = 4;
  return {
      {"painting", Painting(97, 61, 5, 32, 3)},
      {"one pixel wide", Painting(1, 9, 3, 8, 4)},
      {"two pixels wide", Painting(2, 5, 3, 8, 5)},
      {"three pixels wide", Painting(3, 4, 3, 8, 6)},
      {"a hidden layer with a damaged stream", builder::BuildDocument(hidden)},
      {"no layers: white", builder::BuildDocument(bare)},
      {"no preview", WithoutPreview(NoisyPreviewSpec())},
      {"a preview as large as the picture", FullSizePreview()},
  };
}

// The toolkit's own scaling, which its plugin applies to a picture of another size.
using Scaler = Picture (*)(const Picture& picture, int width, int height);

struct SizeRequest {
  const char* name;
  builder::Bytes document;
  int width, height;
  Picture expected;
};

// A size no larger than the stored preview, and smaller than the picture, is
// answered from the preview; anything else from the layers.
inline std::vector<SizeRequest> SizeRequests(Scaler scale) {
  const builder::Bytes document = builder::BuildDocument(NoisyPreviewSpec());
  const builder::Bytes bare = WithoutPreview(NoisyPreviewSpec());
  const Picture preview = StoredPreview(document);
  const Picture composite = Composite(document);
  EXPECT_EQ(preview.width, 32);
  EXPECT_EQ(preview.height, 20);
  return {
      {"the preview's size", document, 32, 20, preview},
      {"half the preview", document, 16, 10, scale(preview, 16, 10)},
      {"narrower than the preview", document, 8, 20, scale(preview, 8, 20)},
      {"one column wider than the preview", document, 33, 20, scale(composite, 33, 20)},
      {"one row taller than the preview", document, 32, 21, scale(composite, 32, 21)},
      {"the picture's width, the preview's height", document, 97, 20, scale(composite, 97, 20)},
      {"the picture's size", document, 97, 61, composite},
      {"larger than the picture", document, 194, 122, scale(composite, 194, 122)},
      {"no preview stored", bare, 16, 10, scale(Composite(bare), 16, 10)},
  };
}

// Why a damaged document gives no picture; each plugin maps it to its toolkit.
enum class Refusal { kCorrupt, kNoPixels, kTooManyPixels };

struct DamagedCase {
  const char* name;
  builder::Bytes document;
  Refusal refusal;
  const char* message;  // the words every plugin reports
};

inline std::vector<DamagedCase> DamagedDocuments() {
  builder::DocumentSpec damaged;
  damaged.width = 8;
  damaged.height = 8;
  builder::LayerSpec layer;
  layer.stream = builder::NoiseBytes(64, 3);
  damaged.layers = {layer};
  builder::DocumentSpec empty;
  empty.width = 0;
  empty.height = 5;
  builder::DocumentSpec huge;
  huge.width = 65535;
  huge.height = 65535;
  const builder::Bytes painting = Painting(97, 61, 3, 32, 8);
  const auto cut = [&painting](std::size_t size) {
    return builder::Bytes(painting.begin(), painting.begin() + static_cast<std::ptrdiff_t>(size));
  };
  return {
      {"a damaged layer stream", builder::BuildDocument(damaged), Refusal::kCorrupt,
       "corrupt data"},
      {"cut inside a layer", cut(painting.size() * 3 / 5), Refusal::kCorrupt, "corrupt data"},
      {"cut inside the preview", cut(200), Refusal::kCorrupt, "corrupt data"},
      {"cut before the height", cut(14), Refusal::kCorrupt, "corrupt data"},
      {"no pixels", builder::BuildDocument(empty), Refusal::kNoPixels,
       "the picture has no pixels"},
      // A few bytes that claim 12 GB of bitmap are refused before anything is allocated.
      {"too many pixels", builder::BuildDocument(huge), Refusal::kTooManyPixels,
       "a picture of 65535 x 65535 pixels is more than the limit of 178000000 pixels"},
  };
}

}  // namespace oxlun::cases

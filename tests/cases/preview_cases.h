// Documents and the preview bitmaps they must give, shared by the native tests
// and the Wine host so both builds are held to the same answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builder/document_builder.h"
#include "builder/painting.h"
#include "tests/cases/bitmap.h"
#include "tests/cases/picture_info_cases.h"

namespace oxlun::cases {

struct PreviewCase {
  std::string name;
  builder::Bytes document;
  std::int32_t code;
  std::int32_t width = 0;   // of the bitmap, on success
  std::int32_t height = 0;
  builder::Bytes bits = {};  // the whole bits block, on success
};

// The bits block a BGRx preview must become: rows in stored order, the
// fourth bytes gone, row fill 0xFF.
inline builder::Bytes PreviewRows(const std::uint8_t* pixels, std::size_t width, std::size_t height) {
  const std::size_t stride = Stride(width);
  builder::Bytes rows(stride * height, 0xFF);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < 3; ++c) rows[y * stride + x * 3 + c] = pixels[(y * width + x) * 4 + c];
    }
  }
  return rows;
}

inline builder::Bytes PreviewRows(const builder::Bytes& pixels, std::size_t width, std::size_t height) {
  return PreviewRows(pixels.data(), width, height);
}

// A 4 × 4 picture with one intact visible layer and the given preview.
inline builder::DocumentSpec PreviewSpec(std::uint16_t width, std::uint16_t height,
                                         builder::Bytes pixels,
                                         std::optional<std::uint32_t> length = std::nullopt) {
  builder::DocumentSpec spec;
  spec.width = 4;
  spec.height = 4;
  spec.previewWidth = width;
  spec.previewHeight = height;
  spec.previewPixels = std::move(pixels);
  spec.previewLength = length;
  builder::LayerSpec layer;
  layer.pixels = builder::SolidPixels(4, 4, 9, 8, 7, 255);
  spec.layers.push_back(layer);
  return spec;
}

inline builder::Bytes PreviewDocument(std::uint16_t width, std::uint16_t height,
                                      builder::Bytes pixels,
                                      std::optional<std::uint32_t> length = std::nullopt) {
  return Padded(builder::BuildDocument(PreviewSpec(width, height, std::move(pixels), length)), 89);
}

// Where the preview pixels start when the information block is 6 bytes long.
constexpr std::size_t kPreviewPixelsAt = 26;

// Every case is at least 89 bytes, so it reads the same from a file as from memory.
inline std::vector<PreviewCase> PreviewCases() {
  std::vector<PreviewCase> cases;

  // Two rows of 8 bytes, each ending in two fill bytes.
  const builder::Bytes twoByTwo = {
      0x11, 0x12, 0x13, 0x00, 0x21, 0x22, 0x23, 0x00,
      0x31, 0x32, 0x33, 0x00, 0x41, 0x42, 0x43, 0x00,
  };
  const builder::Bytes twoByTwoRows = {
      0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0xFF, 0xFF,
      0x31, 0x32, 0x33, 0x41, 0x42, 0x43, 0xFF, 0xFF,
  };
  cases.push_back({"2 x 2", PreviewDocument(2, 2, twoByTwo), 0, 2, 2, twoByTwoRows});
  builder::Bytes varied = twoByTwo;
  varied[3] = 0xFF, varied[7] = 0x80, varied[11] = 0x01, varied[15] = 0x7F;
  cases.push_back({"2 x 2, fourth bytes vary", PreviewDocument(2, 2, varied), 0, 2, 2, twoByTwoRows});

  struct Size {
    std::uint16_t width, height;
  };
  for (Size s : {Size{1, 3}, Size{3, 2}, Size{4, 1}, Size{5, 7}}) {
    builder::Bytes pixels = builder::NoiseBytes(std::size_t{s.width} * s.height * 4, s.width);
    cases.push_back({std::to_string(s.width) + " x " + std::to_string(s.height),
                     PreviewDocument(s.width, s.height, pixels), 0, s.width, s.height,
                     PreviewRows(pixels, s.width, s.height)});
  }

  builder::PaintingOptions painting;
  painting.width = 300;
  painting.height = 200;
  painting.layers = 2;
  builder::DocumentSpec paintingSpec = builder::MakePainting(painting);
  cases.push_back({"painting", builder::BuildDocument(paintingSpec), 0, paintingSpec.previewWidth,
                   paintingSpec.previewHeight,
                   PreviewRows(paintingSpec.previewPixels, paintingSpec.previewWidth,
                               paintingSpec.previewHeight)});

  // M says nothing about how much is copied.
  cases.push_back({"M larger than the pixels", PreviewDocument(2, 2, twoByTwo, 0xFFFFFFFF), 0, 2,
                   2, twoByTwoRows});
  cases.push_back({"M smaller than the pixels", PreviewDocument(2, 2, twoByTwo, 4), 0, 2, 2,
                   twoByTwoRows});

  // No pixel work: a header of that size and an empty bits block.
  cases.push_back({"width 0", PreviewDocument(0, 3, builder::Bytes(4, 0x55)), 0, 0, 3});
  cases.push_back({"height 0", PreviewDocument(3, 0, builder::Bytes(4, 0x55)), 0, 3, 0});

  builder::DocumentSpec noPreview = PreviewSpec(2, 2, {});
  cases.push_back({"M of 0 with intact layers", builder::BuildDocument(noPreview), 2});

  // The stated preview must lie inside the document, whatever M says.
  builder::Bytes fourByFour = builder::NoiseBytes(64, 3);
  builder::Bytes atEnd = builder::BuildDocument(PreviewSpec(4, 4, fourByFour));
  atEnd.resize(kPreviewPixelsAt + fourByFour.size());  // 90 bytes, no layer table
  cases.push_back({"preview ends the document", atEnd, 0, 4, 4, PreviewRows(fourByFour, 4, 4)});
  atEnd.pop_back();
  cases.push_back({"preview one byte past the end", atEnd, 3});
  cases.push_back({"largest stated preview", PreviewDocument(65535, 65535, twoByTwo), 3});

  builder::Bytes wraps = PreviewDocument(2, 2, twoByTwo);
  PutU32(wraps, 8, 0xFFFFFFFA);  // 12 + N is 6 in 32-bit arithmetic
  cases.push_back({"information length that wraps", wraps, 3});
  builder::Bytes cut = PreviewDocument(2, 2, twoByTwo);
  PutU32(cut, 8, static_cast<std::uint32_t>(cut.size()) - 12 - 7);  // 7 bytes of preview block left
  cases.push_back({"preview block cut short", cut, 3});

  builder::Bytes wrongPrefix = PreviewDocument(2, 2, twoByTwo);
  wrongPrefix[3] = 'X';
  cases.push_back({"wrong prefix", wrongPrefix, 3});
  builder::Bytes prefixOnly = PreviewDocument(2, 2, twoByTwo);
  prefixOnly[5] = 'X';
  cases.push_back({"prefix without the rest of the magic", prefixOnly, 0, 2, 2, twoByTwoRows});
  return cases;
}

}  // namespace oxlun::cases

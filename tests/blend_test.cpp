/*
 * Compares the blend paths, byte for byte, with a picture worked out one channel at a time through
 * ReferenceChannel. A Layer holds the source pixels and the rows beneath them; Blended and
 * Reference each write to a copy, so one Layer serves many paths and opacities. EdgeCases compares
 * with literal values instead, which would show a mistake that the reference and the paths share.
 * Fill and spare bytes of known value make a write outside the pixels show too.
 */
#include "document/blend.h"

#include <gtest/gtest.h>

#include <vector>

#include "builder/document_builder.h"
#include "tests/cases/picture_cases.h"

namespace oxlun {
namespace {

using builder::Bytes;
using cases::ReferenceChannel;

// Differs from the 0xFF row fill, so fill written on past the last row is noticed.
constexpr std::uint8_t kSpare = 0xA5;

// A path that isn't available is left out without a failure, so a run proves nothing about it.
std::vector<BlendPath> AvailablePaths() {
  std::vector<BlendPath> paths;
  for (BlendPath p : {BlendPath::kScalar, BlendPath::kSse2, BlendPath::kAvx2, BlendPath::kSimd128}) {
    if (IsBlendPathAvailable(p)) paths.push_back(p);
  }
  return paths;
}

// A layer and the rows it is blended onto, with 4 spare bytes after the rows.
struct Layer {
  std::uint32_t width, height;
  // Four bytes a pixel with alpha last and no padding between rows, then 16 bytes more.
  Bytes scratch;
  // Three bytes a pixel, each row padded to cases::Stride(width).
  Bytes rows;

  Layer(std::uint32_t w, std::uint32_t h, std::uint32_t seed)
      : width(w), height(h), scratch(builder::NoiseBytes(std::size_t{w} * h * 4 + 16, seed)),
        rows(builder::NoiseBytes(cases::Stride(w) * h + 4, seed + 1)) {
    // Replaces the noise in the padding with a known value that EdgeCases can look for.
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::size_t i = w * 3; i < cases::Stride(w); ++i) rows[y * cases::Stride(w) + i] = 0xFF;
    }
    for (std::size_t i = rows.size() - 4; i < rows.size(); ++i) rows[i] = kSpare;
  }
  // With a width of 21, pixel (2, 1) starts at byte (21 + 2) * 4 = 92.
  std::uint8_t* Source(std::uint32_t x, std::uint32_t y) { return &scratch[(std::size_t{y} * width + x) * 4]; }
  std::uint8_t* Destination(std::uint32_t x, std::uint32_t y) {
    return &rows[y * cases::Stride(width) + x * 3];
  }

  // The rows after blending, pixel by pixel and channel by channel; the row
  // fill and the spare bytes stay as they are.
  Bytes Reference(std::uint8_t opacity) {
    // The copy keeps this layer's rows unblended for the next path or opacity.
    Layer copy = *this;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* s = copy.Source(x, y);
        std::uint8_t* d = copy.Destination(x, y);
        for (int c = 0; c < 3; ++c) d[c] = ReferenceChannel(s[c], d[c], s[3], opacity);
      }
    }
    return copy.rows;
  }

  // Returns the fill and spare bytes as well, so comparing the whole result with Reference covers
  // them.
  Bytes Blended(BlendPath path, std::uint8_t opacity) const {
    Bytes out = rows;
    BlendLayerWith(path, scratch.data(), out.data(), width, height, opacity);
    return out;
  }
};

TEST(BlendLayer, EveryOpacityAndAlphaOnEveryPath) {
  // 263 pixels a row: every alpha in each row, and rows that end in a group
  // of four and three lone pixels on every path.
  Layer layer(263, 10, 1);
  for (std::uint32_t y = 0; y < layer.height; ++y) {
    for (std::uint32_t x = 0; x < layer.width; ++x) {
      std::uint8_t* s = layer.Source(x, y);
      std::uint8_t* d = layer.Destination(x, y);
      // The cast wraps at 256: x = 250 in row 1 gives 279, stored as 23. The step of 29 moves each
      // alpha to another place within a vector group from row to row.
      s[3] = static_cast<std::uint8_t>(x + 29 * y);
      // The ends of the range in the first rows, noise in the rest.
      if (y < 4) {
        // Rows 0 to 3 pair source and destination as 0 on 0, 255 on 0, 0 on 255 and 255 on 255.
        const std::uint8_t sv = (y & 1) ? 255 : 0, dv = (y & 2) ? 255 : 0;
        s[0] = s[1] = s[2] = sv;
        d[0] = d[1] = d[2] = dv;
      }
    }
  }
  for (BlendPath path : AvailablePaths()) {
    // Counted in an int, since a std::uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int opacity = 0; opacity < 256; ++opacity) {
      const auto o = static_cast<std::uint8_t>(opacity);
      ASSERT_EQ(layer.Blended(path, o), layer.Reference(o))
          << BlendPathName(path) << " opacity " << opacity;
    }
  }
}

TEST(BlendLayer, RunsOfClearAndOpaquePixelsAtEveryWidth) {
  for (std::uint32_t width = 1; width <= 40; ++width) {
    Layer layer(width, 3, width);
    // Runs of every length and phase: transparent, opaque, partial.
    std::uint32_t state = width * 7919u;
    for (std::uint32_t y = 0; y < layer.height; ++y) {
      std::uint8_t alpha = 0;
      for (std::uint32_t x = 0; x < width; ++x) {
        // Unsigned arithmetic wraps by definition, so a width gives the same runs on every
        // machine.
        state = state * 1103515245u + 12345u;
        // About one pixel in five draws a new alpha; the others repeat the last one, which makes
        // the runs. Each row starts from alpha 0.
        if ((state >> 16) % 5 == 0) {
          const std::uint32_t pick = (state >> 8) % 3;
          alpha = pick == 0 ? 0 : pick == 1 ? 255 : static_cast<std::uint8_t>(state >> 24);
        }
        layer.Source(x, y)[3] = alpha;
      }
    }
    for (BlendPath path : AvailablePaths()) {
      // 127, 128 and 129 lie around the opacity at which an opaque pixel replaces what is beneath
      // it.
      for (std::uint8_t opacity : {0, 1, 64, 127, 128, 129, 200, 255}) {
        ASSERT_EQ(layer.Blended(path, opacity), layer.Reference(opacity))
            << BlendPathName(path) << " width " << width << " opacity " << int{opacity};
      }
    }
  }
}

TEST(BlendLayer, EdgeCases) {
  // In these cases the source is copied exactly once opacity times alpha reaches 128 * 255 =
  // 32640: 129 * 254 = 32766 copies, while 129 * 253 = 32637 still blends and comes out one lower.
  // Alpha 0 leaves the destination untouched, but opacity 0 with any other alpha here still lowers
  // it by one.
  struct Case {
    const char* name;
    std::uint8_t opacity, alpha;
    std::uint8_t source[3], destination[3], expected[3];
  } cases[] = {
      {"full weight reproduces the source", 128, 255, {12, 200, 99}, {255, 0, 255}, {12, 200, 99}},
      {"half weight, black over white", 64, 255, {0, 0, 0}, {255, 255, 255}, {127, 127, 127}},
      {"half weight, white over white", 64, 255, {255, 255, 255}, {255, 255, 255}, {254, 254, 254}},
      {"white over white, lowest weight", 0, 1, {255, 255, 255}, {255, 255, 255}, {254, 254, 254}},
      {"white over white, alpha 1", 128, 1, {255, 255, 255}, {255, 255, 255}, {254, 254, 254}},
      {"white over white, nearly full", 128, 254, {255, 255, 255}, {255, 255, 255}, {254, 254, 254}},
      {"alpha 254 at full weight drops the source by one", 128, 254, {1, 100, 255}, {0, 255, 77}, {0, 99, 254}},
      {"opacity 0 lowers what is beneath by one", 0, 200, {255, 255, 255}, {1, 0, 255}, {0, 0, 254}},
      {"transparent is left alone", 0, 0, {9, 9, 9}, {1, 2, 3}, {1, 2, 3}},
      {"transparent is left alone at any opacity", 255, 0, {9, 9, 9}, {1, 2, 3}, {1, 2, 3}},
      {"opacity 129, alpha 254 saturates to a copy", 129, 254, {5, 6, 7}, {200, 201, 202}, {5, 6, 7}},
      {"opacity 129, alpha 253 still blends", 129, 253, {5, 6, 7}, {200, 201, 202}, {4, 5, 6}},
      {"opacity 255, alpha 129 saturates", 255, 129, {5, 6, 7}, {200, 201, 202}, {5, 6, 7}},
      {"opacity 255, full alpha saturates", 255, 255, {0, 128, 255}, {255, 128, 0}, {0, 128, 255}},
      {"opacity 255, alpha 1 weighs two", 255, 1, {255, 255, 255}, {0, 0, 0}, {1, 1, 1}},
  };
  // A lone pixel, and a picture wide enough for every vector group.
  for (std::uint32_t width : {1u, 21u}) {
    for (const Case& c : cases) {
      Layer layer(width, 2, 3);
      for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
          std::uint8_t* s = layer.Source(x, y);
          std::uint8_t* d = layer.Destination(x, y);
          // Every pixel gets the same colours, so a wrong result in one position of a vector group
          // can't hide.
          for (int k = 0; k < 3; ++k) s[k] = c.source[k], d[k] = c.destination[k];
          s[3] = c.alpha;
        }
      }
      for (BlendPath path : AvailablePaths()) {
        Bytes out = layer.Blended(path, c.opacity);
        // The local array is named cases too, but a name before :: is looked up without regard to
        // variables, so this still finds the namespace.
        const std::size_t stride = cases::Stride(width);
        for (std::uint32_t y = 0; y < 2; ++y) {
          for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* d = &out[y * stride + x * 3];
            ASSERT_EQ(Bytes(d, d + 3), Bytes(c.expected, c.expected + 3))
                << c.name << ", " << BlendPathName(path) << ", width " << width;
          }
          for (std::size_t i = width * 3; i < stride; ++i) EXPECT_EQ(out[y * stride + i], 0xFF);
        }
        // Would catch a path that stores four bytes for the last three-byte pixel and runs past
        // the rows.
        EXPECT_EQ(Bytes(out.end() - 4, out.end()), Bytes(4, kSpare));
      }
    }
  }
}

TEST(BlendLayer, NothingToBlend) {
  // Even with no pixels both buffers hold their extra bytes, so the pointers are valid and a stray
  // write to the rows would show.
  for (auto [width, height] : {std::pair{0u, 4u}, std::pair{4u, 0u}}) {
    Layer layer(width, height, 4);
    for (BlendPath path : AvailablePaths()) {
      EXPECT_EQ(layer.Blended(path, 128), layer.rows) << BlendPathName(path);
    }
  }
}

TEST(BlendLayer, ChoosesAnAvailablePath) {
  EXPECT_TRUE(IsBlendPathAvailable(ChooseBlendPath()));
  EXPECT_TRUE(IsBlendPathAvailable(BlendPath::kScalar));
#if defined(__x86_64__)
  // SSE2 belongs to the x86-64 baseline, so it can't be missing there.
  EXPECT_TRUE(IsBlendPathAvailable(BlendPath::kSse2));
#endif
#if defined(__wasm_simd128__)
  EXPECT_EQ(ChooseBlendPath(), BlendPath::kSimd128);
#endif
  Layer layer(13, 5, 6);
  Bytes out = layer.rows;
  // The entry point that takes no path must give the same bytes as the reference, whichever path
  // it uses.
  BlendLayer(layer.scratch.data(), out.data(), layer.width, layer.height, 100);
  EXPECT_EQ(out, layer.Reference(100));
}

}  // namespace
}  // namespace oxlun

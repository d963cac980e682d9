/*
 * Generates a synthetic layered picture that depends only on the options. MakePainting seeds one
 * Rng and passes it by reference through every layer in turn, so an added, removed or reordered
 * draw changes everything generated after it. Layer 0 is a gradient, and the others are strokes
 * and discs painted on a transparent Canvas. Preview then composites the finished layers, so it
 * has to run last. Pixels are four bytes, blue first, in rows without padding.
 */
#include "builder/painting.h"

#include <algorithm>
#include <cmath>

namespace oxlun::builder {
namespace {

struct Rng {
  // Must not be zero: the shifts and xors would then return zero forever.
  std::uint32_t state;
  std::uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // Keeps the top 24 bits and divides by 2^24, so the result is at least 0 and always below 1.
  double Unit() { return (Next() >> 8) / 16777216.0; }
  double Range(double lo, double hi) { return lo + (hi - lo) * Unit(); }
};

// Small per-pixel variation, like paper grain or a brush's texture.
int Grain(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  // A hash of position and seed rather than an Rng draw, so painting more or fewer pixels leaves
  // the random sequence alone. The result runs from -3 to 3.
  std::uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<int>((h >> 24) % 7) - 3;
}

std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

struct Colour {
  int b, g, r;
};

Colour RandomColour(Rng& rng) {
  // Braced initialisers are evaluated left to right, which fixes the draws as blue, green, red.
  return {static_cast<int>(rng.Next() % 256), static_cast<int>(rng.Next() % 256),
          static_cast<int>(rng.Next() % 256)};
}

// Paints a colour with a coverage of 0..1 over a straight-alpha BGRA pixel.
void PaintOver(std::uint8_t* p, Colour c, double coverage, int grain) {
  // Also keeps outA above zero for the division in mix.
  if (coverage <= 0) return;
  const double da = p[3] / 255.0;
  const double outA = coverage + da * (1 - coverage);
  auto mix = [&](int src, std::uint8_t dst) {
    // Dividing by outA keeps the colour unpremultiplied: coverage 0.5 over a transparent pixel
    // stores the full source colour with alpha 128, while 200 over an opaque 100 gives 150, before
    // grain.
    return Clamp(static_cast<int>(std::lround((src * coverage + dst * da * (1 - coverage)) / outA)) + grain);
  };
  p[0] = mix(c.b, p[0]);
  p[1] = mix(c.g, p[1]);
  p[2] = mix(c.r, p[2]);
  p[3] = Clamp(static_cast<int>(std::lround(outA * 255)));
}

class Canvas {
 public:
  Canvas(std::uint32_t width, std::uint32_t height)
      : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height * 4, 0) {}

  // A soft-edged stroke along the segment a-b; a disc when a == b.
  void Stroke(double ax, double ay, double bx, double by, double radius, double feather, Colour c,
              std::uint32_t seed) {
    const double reach = radius + feather;
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min(ax, bx) - reach)));
    // Clipping to the canvas is what keeps At in bounds, as it checks nothing. A box wholly
    // outside, or a zero width, leaves x1 below x0 and the loop empty.
    const int x1 = std::min(static_cast<int>(width_) - 1, static_cast<int>(std::ceil(std::max(ax, bx) + reach)));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min(ay, by) - reach)));
    const int y1 = std::min(static_cast<int>(height_) - 1, static_cast<int>(std::ceil(std::max(ay, by) + reach)));
    const double dx = bx - ax, dy = by - ay;
    const double lengthSquared = dx * dx + dy * dy;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        double t = lengthSquared > 0 ? ((x - ax) * dx + (y - ay) * dy) / lengthSquared : 0;
        // Limiting the projection to the segment gives the stroke round ends.
        t = std::clamp(t, 0.0, 1.0);
        const double ex = x - (ax + t * dx), ey = y - (ay + t * dy);
        const double distance = std::sqrt(ex * ex + ey * ey);
        // Full up to radius, then falling linearly to zero at reach: with radius 10 and feather 4,
        // distance 12 gives 0.5. Feather must be above zero.
        const double coverage = std::clamp((reach - distance) / feather, 0.0, 1.0);
        PaintOver(At(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), c, coverage,
                  Grain(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), seed));
      }
    }
  }

  std::uint8_t* At(std::uint32_t x, std::uint32_t y) {
    return pixels_.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
  }
  Bytes& pixels() { return pixels_; }

 private:
  std::uint32_t width_, height_;
  Bytes pixels_;
};

Bytes Background(std::uint32_t width, std::uint32_t height, Rng& rng) {
  Colour top = RandomColour(rng), bottom = RandomColour(rng);
  Bytes out(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Row 0 gets the bottom colour because rows are stored bottom-up. A single row would otherwise
    // divide by zero.
    const double t = height > 1 ? static_cast<double>(y) / (height - 1) : 0;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = out.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      const int grain = Grain(x, y, 0);
      p[0] = Clamp(static_cast<int>(bottom.b + (top.b - bottom.b) * t) + grain);
      p[1] = Clamp(static_cast<int>(bottom.g + (top.g - bottom.g) * t) + grain);
      p[2] = Clamp(static_cast<int>(bottom.r + (top.r - bottom.r) * t) + grain);
      p[3] = 255;
    }
  }
  return out;
}

Bytes ShapesLayer(std::uint32_t width, std::uint32_t height, Rng& rng, std::uint32_t seed) {
  Canvas canvas(width, height);
  const double scale = std::max(1u, std::min(width, height));
  const int shapes = 3 + static_cast<int>(rng.Next() % 5);
  for (int i = 0; i < shapes; ++i) {
    const double ax = rng.Range(0, width), ay = rng.Range(0, height);
    const bool disc = rng.Next() % 2 == 0;
    const double bx = disc ? ax : ax + rng.Range(-0.4, 0.4) * scale;
    const double by = disc ? ay : ay + rng.Range(-0.4, 0.4) * scale;
    const double radius = (disc ? rng.Range(0.03, 0.12) : rng.Range(0.005, 0.03)) * scale;
    // The minimum of one pixel keeps Stroke's division by feather valid for tiny pictures.
    const double feather = std::max(1.0, radius * rng.Range(0.2, 0.8));
    canvas.Stroke(ax, ay, bx, by, radius, feather, RandomColour(rng), seed + static_cast<std::uint32_t>(i));
  }
  // pixels() returns a reference, so without the move the whole buffer would be copied.
  return std::move(canvas.pixels());
}

// The preview: the layers sampled at the preview's pixels and composited onto
// white with plain per-channel weights.
Bytes Preview(const DocumentSpec& spec, std::uint32_t pw, std::uint32_t ph) {
  Bytes out(static_cast<std::size_t>(pw) * ph * 4, 0);
  for (std::uint32_t py = 0; py < ph; ++py) {
    for (std::uint32_t px = 0; px < pw; ++px) {
      // Nearest sample, rounded down: with 1024 columns shown in 256, px 255 reads column 1020, so
      // the index stays inside the layer.
      const std::uint32_t x = static_cast<std::uint32_t>(static_cast<std::uint64_t>(px) * spec.width / pw);
      const std::uint32_t y = static_cast<std::uint32_t>(static_cast<std::uint64_t>(py) * spec.height / ph);
      int c[3] = {255, 255, 255};
      for (const LayerSpec& layer : spec.layers) {
        if ((layer.flags & 1) == 0) continue;
        const std::uint8_t* s = layer.pixels.data() + (static_cast<std::size_t>(y) * spec.width + x) * 4;
        // Opacity 128 is full strength: alpha 255 gives weight 255, while opacity 72 gives 143.
        const int w = std::min(255, s[3] * layer.opacity / 128);
        for (int k = 0; k < 3; ++k) c[k] = (s[k] * w + c[k] * (255 - w)) / 255;
      }
      std::uint8_t* p = out.data() + (static_cast<std::size_t>(py) * pw + px) * 4;
      p[0] = static_cast<std::uint8_t>(c[0]);
      p[1] = static_cast<std::uint8_t>(c[1]);
      p[2] = static_cast<std::uint8_t>(c[2]);
    }
  }
  return out;
}

}  // namespace

DocumentSpec MakePainting(const PaintingOptions& options) {
  Rng rng{options.seed * 2654435761u + 0x9E3779B9u};
  DocumentSpec spec;
  spec.width = options.width;
  spec.height = options.height;
  static constexpr std::uint8_t kOpacities[] = {128, 100, 128, 72, 115, 128, 90, 60};
  for (int i = 0; i < options.layers; ++i) {
    LayerSpec layer;
    layer.level = options.level;
    // The table repeats every eight layers; the background is always at full strength so that
    // nothing beneath it shows.
    layer.opacity = i == 0 ? 128 : kOpacities[i % 8];
    layer.pixels = i == 0 ? Background(options.width, options.height, rng)
                          : ShapesLayer(options.width, options.height, rng,
                                        options.seed * 131u + static_cast<std::uint32_t>(i));
    spec.layers.push_back(std::move(layer));
  }
  const std::uint32_t longest = std::max<std::uint32_t>({options.width, options.height, 1});
  const std::uint32_t limit = std::min<std::uint32_t>(options.previewMax, longest);
  // Scales both sides by limit / longest, never enlarging: 1024 × 768 with previewMax 256 gives
  // 256 × 192. A thin side that would round to 0 becomes 1. The product of two 16-bit values fits
  // in 32 bits.
  const std::uint32_t pw = options.width == 0 ? 0 : std::max<std::uint32_t>(1, options.width * limit / longest);
  const std::uint32_t ph = options.height == 0 ? 0 : std::max<std::uint32_t>(1, options.height * limit / longest);
  spec.previewWidth = static_cast<std::uint16_t>(pw);
  spec.previewHeight = static_cast<std::uint16_t>(ph);
  spec.previewPixels = Preview(spec, pw, ph);
  return spec;
}

}  // namespace oxlun::builder

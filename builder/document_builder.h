// Writes QLN documents from a description: the tests, the benchmark and the
// converter's sample all make their documents here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oxlun::builder {

using Bytes = std::vector<std::uint8_t>;

struct LayerSpec {
  std::uint8_t opacity = 128;
  std::uint8_t flags = 1;           // bit 0: visible
  Bytes pixels;                     // BGRA, compressed into the stream
  std::optional<Bytes> stream;      // raw stream bytes instead of compressed pixels
  std::optional<std::uint32_t> streamLength;  // a Z that differs from the stream's size
  std::uint32_t recordLength = 40;  // L; every layer of a document uses the first one's
  int level = 6;                    // zlib level
};

struct DocumentSpec {
  std::string magic = "QUILDOC";
  std::uint8_t magicByte7 = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint32_t infoLength = 6;                     // N (at least 6)
  std::optional<std::uint16_t> layerCount;          // defaults to layers.size()
  std::uint16_t previewWidth = 0;
  std::uint16_t previewHeight = 0;
  Bytes previewPixels;                              // BGRx
  std::optional<std::uint32_t> previewLength;       // an M that differs from the pixels' size
  std::vector<LayerSpec> layers;
};

Bytes BuildDocument(const DocumentSpec& spec);

Bytes Compress(const Bytes& raw, int level = 6);

// width × height pixels of one BGRA value.
Bytes SolidPixels(std::uint32_t width, std::uint32_t height, std::uint8_t b, std::uint8_t g,
                  std::uint8_t r, std::uint8_t a);

// Reproducible pseudo-random bytes.
Bytes NoiseBytes(std::size_t count, std::uint32_t seed);

bool WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace oxlun::builder

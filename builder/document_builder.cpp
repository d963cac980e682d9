/*
 * Serialises a document description into bytes in one forward pass, and makes pixel and noise data
 * to fill it. Numbers go out little-endian: signature, info block, preview, then for each layer a
 * record and a length-prefixed stream. Streams are compressed with zlib unless raw bytes are
 * given. Counts and lengths follow from the content unless overridden, so a document can
 * contradict itself.
 */
#include "builder/document_builder.h"

#include <zlib.h>

#include <cstdio>

namespace oxlun::builder {
namespace {

void PutU16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32(Bytes& out, std::uint32_t v) {
  PutU16(out, v);
  PutU16(out, v >> 16);
}

}  // namespace

Bytes Compress(const Bytes& raw, int level) {
  // The worst-case size, so compress2 has room enough. It replaces size with the length written,
  // hence the resize.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK) {
    return {};
  }
  out.resize(size);
  return out;
}

Bytes BuildDocument(const DocumentSpec& spec) {
  Bytes out(spec.magic.begin(), spec.magic.end());
  // Pads or cuts the signature to 7 bytes, so the next byte always lands at offset 7.
  out.resize(7, 0);
  out.push_back(spec.magicByte7);

  // Width, height and count take 6 bytes, so 3 becomes 6, while 10 adds 4 zeros.
  const std::uint32_t infoLength = spec.infoLength < 6 ? 6 : spec.infoLength;
  PutU32(out, infoLength);
  PutU16(out, spec.width);
  PutU16(out, spec.height);
  PutU16(out, spec.layerCount.value_or(static_cast<std::uint16_t>(spec.layers.size())));
  out.resize(out.size() + (infoLength - 6), 0);

  PutU16(out, spec.previewWidth);
  PutU16(out, spec.previewHeight);
  PutU32(out, spec.previewLength.value_or(static_cast<std::uint32_t>(spec.previewPixels.size())));
  out.insert(out.end(), spec.previewPixels.begin(), spec.previewPixels.end());

  const std::uint32_t recordLength = spec.layers.empty() ? 40 : spec.layers.front().recordLength;
  PutU32(out, recordLength);
  for (const LayerSpec& layer : spec.layers) {
    Bytes record(recordLength, 0);
    // Shorter records have no room for both bytes and stay all zero.
    if (recordLength > 34) {
      record[33] = layer.opacity;
      record[34] = layer.flags;
    }
    out.insert(out.end(), record.begin(), record.end());
    const Bytes stream = layer.stream ? *layer.stream : Compress(layer.pixels, layer.level);
    PutU32(out, layer.streamLength.value_or(static_cast<std::uint32_t>(stream.size())));
    out.insert(out.end(), stream.begin(), stream.end());
  }
  return out;
}

Bytes SolidPixels(std::uint32_t width, std::uint32_t height, std::uint8_t b, std::uint8_t g,
                  std::uint8_t r, std::uint8_t a) {
  Bytes out;
  out.reserve(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
    out.insert(out.end(), {b, g, r, a});
  }
  return out;
}

Bytes NoiseBytes(std::size_t count, std::uint32_t seed) {
  Bytes out(count);
  // The + 1 keeps seed 0 from starting at state 0, where xorshift would stay forever.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& byte : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x >> 7);
  }
  return out;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // An empty vector's data() may be null, which fwrite must not be given.
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs first, so the file is closed even after a failed write, and a failed flush counts
  // too.
  return std::fclose(f) == 0 && ok;
}

}  // namespace oxlun::builder

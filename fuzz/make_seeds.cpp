// Writes the seed documents the fuzzers start from: small, valid documents
// that reach every block, so mutations explore the walk rather than the magic;
// and the inflate target's seeds, layer streams from paintings and the
// damaged streams of the tests' table, each behind its picture's pixel count.
#include <cstdio>
#include <string>

#include "builder/document_builder.h"
#include "builder/painting.h"
#include "tests/cases/stream_cases.h"

using namespace oxlun::builder;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds DOCUMENT_DIR STREAM_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string streamDir = argv[2];
  int written = 0;
  // Counts only the writes that succeed, because the exit status at the end compares the total
  // with a fixed number.
  auto put = [&](const std::string& name, const Bytes& bytes) {
    written += WriteFile(dir + "/" + name, bytes) ? 1 : 0;
  };

  PaintingOptions painting;
  painting.width = 24;
  painting.height = 16;
  painting.layers = 3;
  painting.previewMax = 6;
  put("painting.qln", BuildDocument(MakePainting(painting)));

  DocumentSpec hidden = MakePainting(painting);
  hidden.layers[1].flags = 0;
  hidden.layers[1].stream = NoiseBytes(20, 3);
  hidden.infoLength = 10;
  put("hidden-garbage.qln", BuildDocument(hidden));

  DocumentSpec tiny;
  tiny.width = 3;
  tiny.height = 2;
  LayerSpec layer;
  layer.opacity = 200;
  // 3 × 2 pixels at four bytes each make the 24 bytes; the one-pixel preview below needs 4 for the
  // same reason.
  layer.pixels = NoiseBytes(24, 5);
  tiny.layers = {layer, layer};
  tiny.layers[1].level = 0;  // stored blocks
  put("tiny.qln", BuildDocument(tiny));

  DocumentSpec empty;
  empty.previewWidth = 1;
  empty.previewHeight = 1;
  empty.previewPixels = NoiseBytes(4, 9);
  put("no-layers.qln", BuildDocument(empty));

  int streams = 0;
  auto putStream = [&](const std::string& name, std::uint32_t pixels, const Bytes& stream) {
    // The pixel count goes first as two bytes, low byte first: 32 × 24 = 768 = 0x300 becomes 00
    // 03. Only the low 16 bits are kept, so a picture of more than 65535 pixels can't be described
    // here.
    Bytes seed{static_cast<std::uint8_t>(pixels), static_cast<std::uint8_t>(pixels >> 8)};
    seed.insert(seed.end(), stream.begin(), stream.end());
    streams += WriteFile(streamDir + "/" + name, seed) ? 1 : 0;
  };
  // Raised once per putStream call, whether or not the write succeeds, so that a failed write
  // shows as a difference from streams.
  int expected = 0;
  for (int level : {1, 6, 9}) {
    PaintingOptions options;
    options.width = 32;
    options.height = 24;
    options.layers = 3;
    options.level = level;
    const DocumentSpec spec = MakePainting(options);
    for (std::size_t i = 0; i < spec.layers.size(); ++i, ++expected) {
      putStream("painting-level" + std::to_string(level) + "-layer" + std::to_string(i), 32 * 24,
                Compress(spec.layers[i].pixels, level));
    }
  }
  int index = 0;
  for (const oxlun::cases::StreamCase& c : oxlun::cases::StreamCases()) {
    // The number is the case's place in the table, so inserting a case renames the seeds of those
    // after it.
    putStream("case-" + std::to_string(index++), std::uint32_t{c.width} * c.height, c.stream);
    ++expected;
  }

  std::printf("%d seeds in %s, %d in %s\n", written, dir.c_str(), streams, streamDir.c_str());
  // The 4 is the number of put calls above and must change with them, or a complete run would
  // report failure.
  return written == 4 && streams == expected ? 0 : 1;
}

// Writes the seed documents the fuzzers start from: small, valid documents
// that reach every block, so mutations explore the walk rather than the magic.
#include <cstdio>
#include <string>

#include "builder/document_builder.h"
#include "builder/painting.h"

using namespace oxlun::builder;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  int written = 0;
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
  layer.pixels = NoiseBytes(24, 5);
  tiny.layers = {layer, layer};
  tiny.layers[1].level = 0;  // stored blocks
  put("tiny.qln", BuildDocument(tiny));

  DocumentSpec empty;
  empty.previewWidth = 1;
  empty.previewHeight = 1;
  empty.previewPixels = NoiseBytes(4, 9);
  put("no-layers.qln", BuildDocument(empty));

  std::printf("%d seeds in %s\n", written, dir.c_str());
  return written == 4 ? 0 : 1;
}

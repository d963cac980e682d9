// Writes a small generated document and prints its picture information,
// asked through the library's exports as a host asks.
#include <cstdio>

#include "builder/document_builder.h"
#include "plugin/exports.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "sample.qln";
  oxlun::builder::DocumentSpec spec;
  spec.width = 640;
  spec.height = 480;
  spec.previewWidth = 4;
  spec.previewHeight = 3;
  // Four bytes for each of the 4 × 3 preview pixels, 48 in all, so the count has to change with
  // previewWidth and previewHeight.
  spec.previewPixels = oxlun::builder::NoiseBytes(4 * 3 * 4, 1);
  oxlun::builder::LayerSpec layer;
  layer.pixels = oxlun::builder::SolidPixels(640, 480, 200, 180, 150, 255);
  spec.layers.push_back(layer);
  if (!oxlun::builder::WriteFile(path, oxlun::builder::BuildDocument(spec))) {
    std::fprintf(stderr, "%s: cannot write file\n", path);
    return 1;
  }
  PictureInfo info;
  // The file has to be written by now, since this call gets only its path, with two zeros. The WIC
  // codec's call passes a buffer, its length and 1 instead.
  int code = GetPictureInfo(path, 0, 0, &info);
  if (code != 0) {
    std::fprintf(stderr, "%s: GetPictureInfo returned %d\n", path, code);
    return 1;
  }
  std::printf("%s: %d x %d pixels, %d bits per pixel\n", path, info.width, info.height,
              info.colourDepth);
  return 0;
}

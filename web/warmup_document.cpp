// Writes the small painting the page composites once while it is idle, so
// that the browser has optimised the module's hot code before a person's
// first document; run under node at build time.
//   warmup_document OUT.qln
#include <cstdio>

#include "builder/document_builder.h"
#include "builder/painting.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: warmup_document OUT.qln\n");
    return 2;
  }
  const oxlun::builder::PaintingOptions options{.width = 256, .height = 256, .layers = 4, .seed = 5,
                                                .previewMax = 32};
  return oxlun::builder::WriteFile(argv[1], oxlun::builder::BuildDocument(oxlun::builder::MakePainting(options)))
             ? 0
             : 1;
}

// Writes a generated painting document: write_painting PATH [WIDTH HEIGHT].
#include <cstdio>
#include <cstdlib>

#include "builder/document_builder.h"
#include "builder/painting.h"

int main(int argc, char** argv) {
  // A width without a height is refused. Wrong usage exits with 2 and a failed write with 1, so a
  // calling script can tell them apart.
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: write_painting PATH [WIDTH HEIGHT]\n");
    return 2;
  }
  // What the arguments don't set keeps the default from PaintingOptions.
  oxlun::builder::PaintingOptions options;
  if (argc == 4) {
    options.width = static_cast<std::uint16_t>(std::atoi(argv[2]));
    options.height = static_cast<std::uint16_t>(std::atoi(argv[3]));
  }
  auto bytes = oxlun::builder::BuildDocument(oxlun::builder::MakePainting(options));
  if (!oxlun::builder::WriteFile(argv[1], bytes)) {
    std::fprintf(stderr, "%s: cannot write file\n", argv[1]);
    return 1;
  }
  return 0;
}

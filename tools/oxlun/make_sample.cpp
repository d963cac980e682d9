/*
 * Builds the whole document in memory, then writes it through an OutputFile that is committed only
 * once every byte has been accepted. A failed open, write or commit, or a failed allocation, ends
 * in one message and exit status 1.
 */
#include "tools/oxlun/make_sample.h"

#include <cstdio>
#include <new>

#include "builder/document_builder.h"
#include "builder/painting.h"
#include "tools/oxlun/output_file.h"

namespace oxlun::tool {

int RunMakeSample(const SampleOptions& options) {
  std::string error;
  try {
    const builder::Bytes document = builder::BuildDocument(builder::MakePainting(options.painting));
    OutputFile out;
    if (out.Open(options.output, error)) {
      if (std::fwrite(document.data(), 1, document.size(), out.stream()) == document.size()) {
        if (out.Commit(error)) return 0;
      } else {
        error = "cannot write " + options.output;
      }
    }
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  std::fprintf(stderr, "oxlun: %s: %s\n", options.output.c_str(), error.c_str());
  return 1;
}

}  // namespace oxlun::tool

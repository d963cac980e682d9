#include <cstdlib>

#include "fuzz/fuzz_target.h"
#include "plugin/exports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  OxlunHandle info = nullptr;
  OxlunHandle bits = nullptr;
  GetPreview(reinterpret_cast<const char*>(data), static_cast<OxlunLength>(size), 1, &info, &bits,
             nullptr, 0);
  // The host owns whatever the slots hold, whatever the result.
  std::free(info);
  std::free(bits);
  return 0;
}

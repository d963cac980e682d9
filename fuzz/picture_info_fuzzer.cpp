/*
 * Passes the raw input to GetPictureInfo and ignores the answer, looking only for crashes.
 */
#include "fuzz/fuzz_target.h"
#include "plugin/exports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PictureInfo info;
  GetPictureInfo(reinterpret_cast<const char*>(data), static_cast<OxlunLength>(size), 1, &info);
  return 0;
}

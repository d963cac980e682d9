#include <cstdlib>

#include "fuzz/fuzz_target.h"
#include "plugin/exports.h"

// Documents may claim up to 65535 × 65535 pixels; the fuzzer explores the
// walk and the streams, not how much memory the machine has.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 20;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* doc = reinterpret_cast<const char*>(data);
  const auto len = static_cast<OxlunLength>(size);
  PictureInfo info;
  if (GetPictureInfo(doc, len, 1, &info) == 0 &&
      std::int64_t{info.width} * info.height > kMaxPixels) {
    return 0;
  }
  OxlunHandle header = nullptr;
  OxlunHandle bits = nullptr;
  GetPicture(doc, len, 1, &header, &bits, nullptr, 0);
  // The host owns whatever the slots hold, whatever the result.
  std::free(header);
  std::free(bits);
  return 0;
}

#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_target.h"
#include "plugin/exports.h"

// IsSupported's first-bytes form reads at most eight bytes. The host's buffer
// is copied into a heap block of exactly that size, zero-filled past the
// input as a host's buffer is past a short file, so a ninth byte read is
// caught; the answer must be the seven-character magic's.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kRead = 8;
  auto* first = static_cast<std::uint8_t*>(std::calloc(kRead, 1));
  if (first == nullptr) return 0;
  std::memcpy(first, data, size < kRead ? size : kRead);
  const auto dw = reinterpret_cast<OxlunProbe>(first);
  if ((dw & ~OxlunProbe{0xFFFFF}) != 0) {
    const std::int32_t expected = std::memcmp(first, "QUILDOC", 7) == 0 ? -1 : 0;
    if (IsSupported("fuzz.qln", dw) != expected) std::abort();
  }
  std::free(first);
  return 0;
}

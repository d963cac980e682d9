// zlib against the layer inflater on the same bytes: the same verdict, and on
// success the same pixels and transparency after them, or the target traps.
// zlib is called exactly as layers were inflated before libdeflate: one
// inflate into the whole buffer. The input is two bytes of pixel count
// (little-endian, so the buffer is 4 × count + 16 bytes) and the stream.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/layer_pixels.h"
#include "document/zlib_rules.h"
#include "fuzz/fuzz_target.h"
#include "tests/cases/zlib_reference.h"

namespace {

void Differ(const char* what) {
  std::fprintf(stderr, "zlib and the layer inflater differ: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t pixels = std::size_t{data[0]} | std::size_t{data[1]} << 8;
  const std::size_t pixelBytes = pixels * 4;
  const std::size_t bufferBytes = pixelBytes + 16;
  const std::uint8_t* stream = data + 2;
  const std::size_t streamBytes = size - 2;
  // The walk against zlib's rules follows only streams libdeflate took; on
  // any bytes at all it must still stay within them and end.
  oxlun::ZlibTakes({stream, streamBytes});

  std::vector<std::uint8_t> reference(bufferBytes, 0);
  const oxlun::cases::ZlibInflation zlib =
      oxlun::cases::ZlibInflate(stream, streamBytes, reference.data(), bufferBytes);
  if (zlib.init != Z_OK) return 0;
  const bool zlibInflates = zlib.Inflated();
  const std::size_t zlibProduced = std::min<std::size_t>(zlib.written, pixelBytes);

  // Over what an earlier layer might have left.
  std::vector<std::uint8_t> memory(bufferBytes, 0xA5);
  oxlun::LayerBuffer buffer{{memory.data(), memory.size()}, pixelBytes};
  std::size_t produced = 0;
  const oxlun::ResultCode code = oxlun::InflateLayer({stream, streamBytes}, buffer, produced);
  if (code != oxlun::ResultCode::kSuccess && code != oxlun::ResultCode::kCorruptData) Differ("a code zlib never gave");
  if ((code == oxlun::ResultCode::kSuccess) != zlibInflates) Differ("the verdict");
  if (!zlibInflates) return 0;
  if (produced != zlibProduced) Differ("the bytes produced");
  if (std::memcmp(memory.data(), reference.data(), produced) != 0) Differ("the pixels");
  for (std::size_t i = produced; i < pixelBytes; ++i) {
    if (memory[i] != 0) Differ("transparency after a short stream");
  }
  return 0;
}

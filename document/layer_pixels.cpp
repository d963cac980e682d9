#include "document/layer_pixels.h"

#include <libdeflate.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "document/zlib_rules.h"
#include "platform/fault_seam.h"

namespace oxlun {
namespace {

// Room after the last pixel that a stream may fill and still be taken.
constexpr std::uint64_t kSlack = 16;

// The buffer stays within what zlib's 32-bit counters could be handed in one
// call, so the documents that open are those that always have.
constexpr std::uint64_t kLargestBuffer = std::min<std::uint64_t>(SIZE_MAX, UINT_MAX);

// A zlib stream is a 2-byte header, the deflate blocks and a 4-byte check.
constexpr std::size_t kZlibHeader = 2;
constexpr std::size_t kZlibCheck = 4;

// The decompressor's tables (a few kilobytes), freed on every path.
struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using Decompressor = std::unique_ptr<libdeflate_decompressor, FreeDecompressor>;

}  // namespace

bool LayerBufferSize(std::uint32_t width, std::uint32_t height, std::size_t& pixelBytes,
                     std::size_t& bufferBytes) {
  std::uint64_t pixels = 0;
  std::uint64_t buffer = 0;
  if (!CheckedMul(width, height, pixels) || !CheckedMul(pixels, 4, pixels) ||
      !CheckedAdd(pixels, kSlack, buffer) || buffer > kLargestBuffer) {
    return false;
  }
  pixelBytes = static_cast<std::size_t>(pixels);
  bufferBytes = static_cast<std::size_t>(buffer);
  return true;
}

ResultCode InflateLayer(ByteSpan compressed, LayerBuffer& buffer, std::size_t& produced) {
  produced = 0;
  if (platform::ShouldFail(platform::Fault::kLayerStream)) return ResultCode::kOutOfMemory;
  const Decompressor decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) return ResultCode::kOutOfMemory;
  std::size_t consumed = 0;
  std::size_t written = 0;
  const libdeflate_result result = libdeflate_zlib_decompress_ex(
      decompressor.get(), compressed.data(), compressed.size(), buffer.bytes.data(),
      buffer.bytes.size(), &consumed, &written);
  // Bytes after the stream's end are ignored, as zlib ignored them.
  if (result != LIBDEFLATE_SUCCESS ||
      !ZlibTakes(compressed.subspan(kZlibHeader, consumed - kZlibHeader - kZlibCheck))) {
    return ResultCode::kCorruptData;
  }
  // What a short stream does not supply is transparent, whatever an earlier
  // layer left there and whatever the decompressor wrote past its output.
  written = std::min(written, buffer.pixelBytes);
  std::memset(buffer.bytes.data() + written, 0, buffer.pixelBytes - written);
  produced = written;
  return ResultCode::kSuccess;
}

}  // namespace oxlun

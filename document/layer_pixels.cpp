#include "document/layer_pixels.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/fault_seam.h"

namespace oxlun {
namespace {

// Room after the last pixel that a stream may fill and still be taken.
constexpr std::uint64_t kSlack = 16;

// One inflate call gets the whole buffer, so it must fit zlib's counter too.
constexpr std::uint64_t kLargestBuffer = std::min<std::uint64_t>(SIZE_MAX, UINT_MAX);

// A layer's decompression stream, ended on every path.
class LayerStream {
 public:
  LayerStream() = default;
  ~LayerStream() {
    if (initialised_) inflateEnd(&stream_);
  }
  LayerStream(const LayerStream&) = delete;
  LayerStream& operator=(const LayerStream&) = delete;

  int Init() {
    if (platform::ShouldFail(platform::Fault::kLayerStream)) return Z_MEM_ERROR;
    const int code = inflateInit(&stream_);
    initialised_ = code == Z_OK;
    return code;
  }
  z_stream& get() { return stream_; }

 private:
  z_stream stream_{};
  bool initialised_ = false;
};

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
  LayerStream layer;
  const int init = layer.Init();
  if (init != Z_OK) return init == Z_MEM_ERROR ? ResultCode::kOutOfMemory : ResultCode::kCorruptData;
  z_stream& z = layer.get();
  z.next_in = compressed.data();
  z.avail_in = static_cast<uInt>(compressed.size());  // Z is a 32-bit length
  z.next_out = buffer.bytes.data();
  z.avail_out = static_cast<uInt>(buffer.bytes.size());  // checked by LayerBufferSize
  const int code = inflate(&z, Z_NO_FLUSH);
  const std::size_t written = std::min(buffer.bytes.size() - z.avail_out, buffer.pixelBytes);
  if (code != Z_STREAM_END) {
    buffer.dirty = std::max(buffer.dirty, written);
    return ResultCode::kCorruptData;
  }
  // What a short stream does not supply is transparent, not the layer before.
  if (written < buffer.dirty) std::memset(buffer.bytes.data() + written, 0, buffer.dirty - written);
  buffer.dirty = written;
  produced = written;
  return ResultCode::kSuccess;
}

}  // namespace oxlun

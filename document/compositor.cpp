#include "document/compositor.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "document/blend.h"
#include "document/output_bitmap.h"
#include "platform/fault_seam.h"

namespace oxlun {
namespace {

// Room after the last pixel that a stream may fill and still be taken.
constexpr std::uint64_t kScratchSlack = 16;

// One inflate call gets the whole buffer, so it must fit zlib's counter too.
constexpr std::uint64_t kLargestScratch = std::min<std::uint64_t>(SIZE_MAX, UINT_MAX);

// A visible layer's decompression stream, ended on every path.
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

// One inflate call over the whole stream into the whole buffer; `produced` is
// how many bytes it wrote.
ResultCode InflateLayer(ByteSpan compressed, platform::ScratchBuffer& scratch,
                        std::size_t& produced) {
  LayerStream layer;
  const int init = layer.Init();
  if (init != Z_OK) return init == Z_MEM_ERROR ? ResultCode::kOutOfMemory : ResultCode::kCorruptData;
  z_stream& z = layer.get();
  z.next_in = compressed.data();
  z.avail_in = static_cast<uInt>(compressed.size());  // Z is a 32-bit length
  z.next_out = scratch.data();
  z.avail_out = static_cast<uInt>(scratch.size());    // checked against kLargestScratch
  const int code = inflate(&z, Z_NO_FLUSH);
  produced = scratch.size() - z.avail_out;
  return code == Z_STREAM_END ? ResultCode::kSuccess : ResultCode::kCorruptData;
}

}  // namespace

ResultCode CompositePicture(DocumentView view, platform::HostBlock* infoSlot,
                            platform::HostBlock* bitsSlot) {
  if (!HasPrefix(view)) return ResultCode::kCorruptData;
  DocumentHeader header;
  LayerTable table;
  ResultCode code = GetHeader(view, header);
  if (code == ResultCode::kSuccess) code = GetLayerTable(view, header, table);
  if (code != ResultCode::kSuccess) return code;

  std::uint64_t pixelBytes = 0;
  std::uint64_t scratchBytes = 0;
  if (!CheckedMul(header.width, header.height, pixelBytes) ||
      !CheckedMul(pixelBytes, 4, pixelBytes) ||
      !CheckedAdd(pixelBytes, kScratchSlack, scratchBytes) || scratchBytes > kLargestScratch) {
    return ResultCode::kOutOfMemory;
  }
  platform::ScratchBuffer scratch;
  if (!scratch.Allocate(static_cast<std::size_t>(scratchBytes))) return ResultCode::kOutOfMemory;

  OutputBitmap bitmap;
  code = CreateOutputBitmap(header.width, header.height, 4, bitsSlot, infoSlot, bitmap);
  if (code != ResultCode::kSuccess) return code;

  // Entries are read as they are reached: a document cut short keeps the
  // layers below the cut, as a damaged stream does.
  const std::size_t pixelSize = static_cast<std::size_t>(pixelBytes);
  const std::size_t rowBytes = std::size_t{header.width} * 4;
  std::size_t dirty = 0;  // pixel bytes an earlier layer may have left non-zero
  code = WalkLayers(view, table, [&](const LayerEntry& layer) {
    if (!layer.IsVisible()) return ResultCode::kSuccess;
    std::size_t produced = 0;
    const ResultCode inflated = InflateLayer(layer.stream, scratch, produced);
    if (inflated != ResultCode::kSuccess) return inflated;
    produced = std::min(produced, pixelSize);
    // What a short stream does not supply is transparent, not the layer below.
    if (produced < dirty) std::memset(scratch.data() + produced, 0, dirty - produced);
    dirty = produced;
    // Rows past the stream's end are all transparent, so a layer costs what
    // its stream holds rather than the whole picture.
    const std::size_t rows = rowBytes == 0 ? 0 : (produced + rowBytes - 1) / rowBytes;
    BlendLayer(scratch.data(), bitmap.rows, header.width, static_cast<std::uint32_t>(rows),
               layer.opacity);
    return ResultCode::kSuccess;
  });
  FinishOutputBitmap(bitmap);
  return code;
}

}  // namespace oxlun

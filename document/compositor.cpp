#include "document/compositor.h"

#include "document/blend.h"
#include "document/layer_pixels.h"
#include "document/output_bitmap.h"

namespace oxlun {

ResultCode CompositePicture(DocumentView view, platform::HostBlock* infoSlot,
                            platform::HostBlock* bitsSlot) {
  if (!HasPrefix(view)) return ResultCode::kCorruptData;
  DocumentHeader header;
  LayerTable table;
  ResultCode code = GetHeader(view, header);
  if (code == ResultCode::kSuccess) code = GetLayerTable(view, header, table);
  if (code != ResultCode::kSuccess) return code;

  std::size_t pixelSize = 0;
  std::size_t scratchBytes = 0;
  if (!LayerBufferSize(header.width, header.height, pixelSize, scratchBytes)) {
    return ResultCode::kOutOfMemory;
  }
  platform::ScratchBuffer scratch;
  if (!scratch.Allocate(scratchBytes)) return ResultCode::kOutOfMemory;
  LayerBuffer layers{{scratch.data(), scratch.size()}, pixelSize};

  OutputBitmap bitmap;
  code = CreateOutputBitmap(header.width, header.height, 4, bitsSlot, infoSlot, bitmap);
  if (code != ResultCode::kSuccess) return code;

  // Entries are read as they are reached: a document cut short keeps the
  // layers below the cut, as a damaged stream does.
  const std::size_t rowBytes = std::size_t{header.width} * 4;
  code = WalkLayers(view, table, [&](const LayerEntry& layer) {
    if (!layer.IsVisible()) return ResultCode::kSuccess;
    std::size_t produced = 0;
    const ResultCode inflated = InflateLayer(layer.stream, layers, produced);
    if (inflated != ResultCode::kSuccess) return inflated;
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

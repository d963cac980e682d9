#include "document/compositor.h"

#include "document/output_bitmap.h"

namespace oxlun {

ResultCode FindLayers(DocumentView view, DocumentHeader& header, LayerTable& table) {
  ResultCode code = GetHeader(view, header);
  if (code == ResultCode::kSuccess) code = GetLayerTable(view, header, table);
  return code;
}

ResultCode AllocateLayerBuffer(const DocumentHeader& header, platform::ScratchBuffer& scratch,
                               LayerBuffer& buffer) {
  std::size_t pixelBytes = 0;
  std::size_t scratchBytes = 0;
  if (!LayerBufferSize(header.width, header.height, pixelBytes, scratchBytes) ||
      !scratch.Allocate(scratchBytes)) {
    return ResultCode::kOutOfMemory;
  }
  buffer = LayerBuffer{{scratch.data(), scratch.size()}, pixelBytes};
  return ResultCode::kSuccess;
}

ResultCode BlendLayers(DocumentView view, const DocumentHeader& header, const LayerTable& table,
                       LayerSwitches switches, LayerBuffer& buffer, const BlendRows& rows) {
  // Entries are read as they are reached: a document cut short keeps the
  // layers below the cut, as a damaged stream does.
  const std::size_t rowBytes = std::size_t{header.width} * 4;
  std::size_t index = 0;
  return WalkLayers(view, table, [&](const LayerEntry& layer) {
    const LayerSwitch turned = index < switches.size() ? switches[index] : LayerSwitch::kAsStored;
    ++index;
    const bool visible = turned == LayerSwitch::kAsStored ? layer.IsVisible()
                                                          : turned == LayerSwitch::kShown;
    if (!visible) return ResultCode::kSuccess;
    std::size_t produced = 0;
    const ResultCode inflated = InflateLayer(layer.stream, buffer, produced);
    if (inflated != ResultCode::kSuccess) return inflated;
    // Rows past the stream's end are all transparent, so a layer costs what
    // its stream holds rather than the whole picture.
    const std::size_t count = rowBytes == 0 ? 0 : (produced + rowBytes - 1) / rowBytes;
    BlendLayer(buffer.bytes.data(), rows, header.width, static_cast<std::uint32_t>(count),
               layer.opacity);
    return ResultCode::kSuccess;
  });
}

ResultCode CompositePicture(DocumentView view, platform::HostBlock* infoSlot,
                            platform::HostBlock* bitsSlot) {
  if (!HasPrefix(view)) return ResultCode::kCorruptData;
  DocumentHeader header;
  LayerTable table;
  ResultCode code = FindLayers(view, header, table);
  if (code != ResultCode::kSuccess) return code;

  platform::ScratchBuffer scratch;
  LayerBuffer layers;
  code = AllocateLayerBuffer(header, scratch, layers);
  if (code != ResultCode::kSuccess) return code;

  OutputBitmap bitmap;
  code = CreateOutputBitmap(header.width, header.height, 4, bitsSlot, infoSlot, bitmap);
  if (code != ResultCode::kSuccess) return code;

  // The bits block carries 4 spare bytes after its last row, so no row needs
  // exact ends.
  const BlendRows rows{bitmap.rows, static_cast<std::ptrdiff_t>(bitmap.rowStride), kNoExactRow};
  code = BlendLayers(view, header, table, {}, layers, rows);
  FinishOutputBitmap(bitmap);
  return code;
}

}  // namespace oxlun

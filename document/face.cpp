#include "document/face.h"

#include <cstring>

#include "document/blend.h"
#include "document/compositor.h"
#include "document/layer_pixels.h"
#include "document/pixel_convert.h"

namespace oxlun {
namespace {

// Width, height and layer count end here.
constexpr std::uint64_t kHeaderEnd = 18;
// N, the image-information block's length, ends here.
constexpr std::uint64_t kInfoLengthEnd = 12;
// The preview block's own header: width, height and M.
constexpr std::uint64_t kPreviewHeader = 8;

bool FitsPicture(const PixelRows& rows, std::uint32_t width, std::uint32_t height) {
  if (rows.width != width || rows.height != height) return false;
  if (width == 0 || height == 0) return true;
  const std::uint64_t rowBytes = std::uint64_t{width} * BytesPerPixel(rows.order);
  const std::uint64_t stride = rows.stride < 0 ? 0 - static_cast<std::uint64_t>(rows.stride)
                                               : static_cast<std::uint64_t>(rows.stride);
  return rows.top != nullptr && stride >= rowBytes;
}

// Where the rows' lowest byte is, whichever way they run.
std::uint8_t* LowestRow(const PixelRows& rows) {
  return rows.stride >= 0 ? rows.top
                          : rows.top + static_cast<std::ptrdiff_t>(rows.height - 1) * rows.stride;
}

// How the compositor's 3-byte BGR rows lie in the caller's: in place for the
// 3-byte orders; for the 4-byte ones packed at the rows' lowest byte, in the
// same memory order, and widened afterwards.
BlendRows BlendLayout(const PixelRows& rows) {
  const std::uint32_t h = rows.height;
  if (BytesPerPixel(rows.order) == 3) {
    // Stored row y is the displayed row h − 1 − y. The one last in memory
    // gets exact ends: nothing after it is the caller's.
    std::uint8_t* first = rows.top + static_cast<std::ptrdiff_t>(h - 1) * rows.stride;
    return BlendRows{first, -rows.stride, rows.stride > 0 ? 0 : h - 1};
  }
  const std::ptrdiff_t packed = static_cast<std::ptrdiff_t>(rows.width) * 3;
  std::uint8_t* lowest = LowestRow(rows);
  if (rows.stride > 0) {  // top row lowest: stored row 0 is the last in memory
    return BlendRows{lowest + static_cast<std::ptrdiff_t>(h - 1) * packed, -packed, 0};
  }
  return BlendRows{lowest, packed, h - 1};
}

void FillWhite(const PixelRows& rows) {
  if (BytesPerPixel(rows.order) == 3) {
    for (std::uint32_t y = 0; y < rows.height; ++y) {
      std::memset(rows.top + static_cast<std::ptrdiff_t>(y) * rows.stride, 0xFF,
                  std::size_t{rows.width} * 3);
    }
  } else {
    std::memset(LowestRow(rows), 0xFF, std::size_t{rows.width} * 3 * rows.height);
  }
}

// From the compositor's BGR to the caller's order.
void FinishOrder(const PixelRows& rows) {
  switch (rows.order) {
    case ChannelOrder::kBgr:
      return;
    case ChannelOrder::kRgb:
      SwapRedBlue(rows.top, rows.stride, rows.width, rows.height);
      return;
    case ChannelOrder::kBgra:
    case ChannelOrder::kRgba: {
      const std::size_t stride = static_cast<std::size_t>(rows.stride < 0 ? -rows.stride : rows.stride);
      WidenBgr(LowestRow(rows), stride, rows.width, rows.height, rows.order == ChannelOrder::kRgba);
      return;
    }
  }
}

ResultCode FindPreview(ByteSpan document, PreviewBlock& block, ByteSpan& pixels) {
  const DocumentView view{document};
  if (!HasPrefix(view)) return ResultCode::kNotSupported;
  ResultCode code = GetPreviewBlock(view, block);
  if (code != ResultCode::kSuccess) return code;
  if (block.length == 0) return ResultCode::kNotSupported;
  // M is not trusted for the size: width × height pixels are taken.
  std::uint64_t count = 0;
  if (!CheckedMul(block.width, block.height, count) || !CheckedMul(count, 4, count) ||
      !BoundedReader(document).Slice(block.pixelsOffset, count, pixels)) {
    return ResultCode::kCorruptData;
  }
  return ResultCode::kSuccess;
}

}  // namespace

bool IsDocument(ByteSpan firstBytes) { return HasFullMagic(DocumentView{firstBytes}); }

ResultCode ReadHeader(ByteSpan document, DocumentHeader& header) {
  const DocumentView view{document};
  if (!HasPrefix(view)) return ResultCode::kNotSupported;
  return GetHeader(view, header);
}

ResultCode ReadPreviewSize(ByteSpan document, PictureSize& size) {
  PreviewBlock block;
  ByteSpan pixels;
  const ResultCode code = FindPreview(document, block, pixels);
  if (code != ResultCode::kSuccess) return code;
  size.width = block.width;
  size.height = block.height;
  return ResultCode::kSuccess;
}

ResultCode MeasurePart(ByteSpan known, DocumentPart part, std::uint64_t& needed) {
  const BoundedReader reader(known);
  if (known.size() >= 4 && !HasPrefix(DocumentView{known})) return ResultCode::kNotSupported;
  if (part == DocumentPart::kHeader) {
    needed = kHeaderEnd;
    return ResultCode::kSuccess;
  }
  std::uint32_t infoLength = 0;
  if (!reader.ReadU32(kInfoLengthEnd - 4, infoLength)) {
    needed = kInfoLengthEnd;
    return ResultCode::kSuccess;
  }
  // 12 + N and what follows can't wrap a 64-bit offset.
  const std::uint64_t block = kInfoLengthEnd + infoLength;
  std::uint32_t width = 0, height = 0, length = 0;
  if (!reader.ReadU16(block, width) || !reader.ReadU16(block + 2, height) ||
      !reader.ReadU32(block + 4, length)) {
    needed = block + kPreviewHeader;
    return ResultCode::kSuccess;
  }
  needed = block + kPreviewHeader;
  if (length != 0) needed += std::uint64_t{width} * height * 4;
  return ResultCode::kSuccess;
}

ResultCode Composite(ByteSpan document, const Limits& limits, LayerSwitches switches,
                     const PixelRows& rows) {
  if (document.size() > limits.maxDocumentBytes) return ResultCode::kDocumentTooLarge;
  const DocumentView view{document};
  if (!HasPrefix(view)) return ResultCode::kNotSupported;
  DocumentHeader header;
  ResultCode code = GetHeader(view, header);
  if (code != ResultCode::kSuccess) return code;
  if (std::uint64_t{header.width} * header.height > limits.maxPixels) {
    return ResultCode::kPictureTooLarge;
  }
  if (!FitsPicture(rows, header.width, header.height)) return ResultCode::kInvalidArgument;
  LayerTable table;
  code = GetLayerTable(view, header, table);
  if (code != ResultCode::kSuccess) return code;

  if (header.width == 0 || header.height == 0) return ResultCode::kSuccess;

  platform::ScratchBuffer scratch;
  LayerBuffer layers;
  code = AllocateLayerBuffer(header, scratch, layers);
  if (code != ResultCode::kSuccess) return code;
  FillWhite(rows);
  code = BlendLayers(view, header, table, switches, layers, BlendLayout(rows));
  FinishOrder(rows);
  return code;
}

ResultCode CopyPreviewInto(ByteSpan document, const PixelRows& rows) {
  PreviewBlock block;
  ByteSpan pixels;
  const ResultCode code = FindPreview(document, block, pixels);
  if (code != ResultCode::kSuccess) return code;
  if (!FitsPicture(rows, block.width, block.height)) return ResultCode::kInvalidArgument;
  CopyPreviewPixels(pixels.data(), rows);
  return ResultCode::kSuccess;
}

ResultCode ReadLayers(ByteSpan document, std::span<LayerInfo> out, std::uint32_t& count) {
  count = 0;
  const DocumentView view{document};
  if (!HasPrefix(view)) return ResultCode::kNotSupported;
  DocumentHeader header;
  LayerTable table;
  const ResultCode code = FindLayers(view, header, table);
  if (code != ResultCode::kSuccess) return code;
  return WalkLayers(view, table, [&](const LayerEntry& entry) {
    if (count < out.size()) {
      out[count] = LayerInfo{count + 1, entry.opacity, entry.IsVisible(),
                             static_cast<std::uint32_t>(entry.stream.size())};
    }
    ++count;
    return ResultCode::kSuccess;
  });
}

bool LayerBufferBytes(std::uint32_t width, std::uint32_t height, std::size_t& bytes) {
  std::size_t pixelBytes = 0;
  return LayerBufferSize(width, height, pixelBytes, bytes);
}

ResultCode ReadLayerPixels(ByteSpan document, std::uint32_t index, AlphaRule rule,
                           ChannelOrder order, std::span<std::uint8_t> buffer) {
  if (order != ChannelOrder::kBgra && order != ChannelOrder::kRgba) {
    return ResultCode::kInvalidArgument;
  }
  const DocumentView view{document};
  if (!HasPrefix(view)) return ResultCode::kNotSupported;
  DocumentHeader header;
  LayerTable table;
  ResultCode code = FindLayers(view, header, table);
  if (code != ResultCode::kSuccess) return code;
  std::size_t pixelBytes = 0;
  std::size_t bufferBytes = 0;
  if (index >= table.count) return ResultCode::kInvalidArgument;
  if (!LayerBufferSize(header.width, header.height, pixelBytes, bufferBytes) ||
      buffer.size() < bufferBytes) {
    return ResultCode::kInvalidArgument;
  }

  LayerEntry entry;
  std::uint64_t offset = table.firstEntry;
  for (std::uint32_t i = 0; i <= index; ++i) {
    code = ReadLayerEntry(view, table.recordLength, offset, entry, offset);
    if (code != ResultCode::kSuccess) return code;
  }
  LayerBuffer layer{buffer.first(bufferBytes), pixelBytes};
  std::size_t produced = 0;
  code = InflateLayer(entry.stream, layer, produced);
  if (code != ResultCode::kSuccess) return code;
  TurnLayer(buffer.data(), header.width, header.height, order == ChannelOrder::kRgba,
            rule == AlphaRule::kOpacityFolded, entry.opacity);
  return ResultCode::kSuccess;
}

}  // namespace oxlun

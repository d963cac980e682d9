/*
 * Answers in-process calls about a document by parsing its bytes, checking the caller's buffer
 * against what they say, and only then writing pixels. Composite has the compositor blend 3-byte
 * BGR straight into the caller's rows and converts them to the requested order afterwards. Both
 * preview calls rest on FindPreview, and both ReadLayerPixels overloads on ReadLayerPixelsAt,
 * differing only in how they find the entry. Nothing is kept between calls, so each one parses the
 * document again from its start.
 */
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

// Sizes must match exactly. An empty picture passes before the pointer and stride are looked at,
// so `top` may be null there. Otherwise the stride's magnitude must hold a row: 5 pixels in kBgr
// need 15 bytes, so 16 and −16 pass and 12 doesn't.
bool FitsPicture(const PixelRows& rows, std::uint32_t width, std::uint32_t height) {
  if (rows.width != width || rows.height != height) return false;
  if (width == 0 || height == 0) return true;
  const std::uint64_t rowBytes = std::uint64_t{width} * BytesPerPixel(rows.order);
  // Negating after the conversion to unsigned keeps the most negative stride from overflowing.
  const std::uint64_t stride = rows.stride < 0 ? 0 - static_cast<std::uint64_t>(rows.stride)
                                               : static_cast<std::uint64_t>(rows.stride);
  return rows.top != nullptr && stride >= rowBytes;
}

// How the compositor's 3-byte BGR rows lie in the caller's: at the start of
// each of the caller's rows, widened in place afterwards for the 4-byte
// orders. Stored row y is the displayed row h − 1 − y.
BlendRows BlendLayout(const PixelRows& rows) {
  // The height must be at least 1, or h − 1 wraps; Composite returns early for empty pictures.
  // With h = 3 and a stride of 16, stored row 0 lies at top + 32 and the blend steps by −16.
  const std::uint32_t h = rows.height;
  std::uint8_t* first = rows.top + static_cast<std::ptrdiff_t>(h - 1) * rows.stride;
  // A 4-byte row has room in itself for what the blend reads past its
  // 3-byte pixels. In the 3-byte orders the row last in memory gets exact
  // ends: nothing after it is the caller's.
  std::uint32_t exact = kNoExactRow;
  // The exact row is a stored index. With a positive stride the bottom displayed row is last in
  // memory, which is stored row 0; with a negative one it is the top displayed row, stored row h −
  // 1.
  if (BytesPerPixel(rows.order) == 3) exact = rows.stride > 0 ? 0 : h - 1;
  return BlendRows{first, -rows.stride, exact};
}

// Three bytes a pixel whatever the order, because the blend works on BGR and the 4-byte orders are
// widened later. Going row by row leaves the bytes between rows alone and works for either sign of
// stride.
void FillWhite(const PixelRows& rows) {
  for (std::uint32_t y = 0; y < rows.height; ++y) {
    std::memset(rows.top + static_cast<std::ptrdiff_t>(y) * rows.stride, 0xFF,
                std::size_t{rows.width} * 3);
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
    case ChannelOrder::kRgba:
      WidenBgr(rows.top, rows.stride, rows.width, rows.height, rows.order == ChannelOrder::kRgba);
      return;
  }
}

// The header and the layer table's start: 2 without "QUIL".
ResultCode FindDocumentLayers(DocumentView view, DocumentHeader& header, LayerTable& table) {
  if (!HasPrefix(view)) return ResultCode::kNotSupported;
  return FindLayers(view, header, table);
}

ResultCode FindPreview(ByteSpan document, PreviewBlock& block, ByteSpan& pixels) {
  const DocumentView view{document};
  if (!HasPrefix(view)) return ResultCode::kNotSupported;
  ResultCode code = GetPreviewBlock(view, block);
  if (code != ResultCode::kSuccess) return code;
  if (block.length == 0) return ResultCode::kNotSupported;
  // M is not trusted for the size: width × height pixels are taken.
  std::uint64_t count = 0;
  // A 100 × 50 preview takes 20,000 bytes whatever M says; M still decides where the layer table
  // starts.
  if (!CheckedMul(block.width, block.height, count) || !CheckedMul(count, 4, count) ||
      !BoundedReader(document).Slice(block.pixelsOffset, count, pixels)) {
    return ResultCode::kCorruptData;
  }
  return ResultCode::kSuccess;
}

}  // namespace

// Stricter than the calls below, which ask only for the four-byte prefix.
bool IsDocument(ByteSpan firstBytes) { return HasFullMagic(DocumentView{firstBytes}); }

ResultCode ReadHeader(ByteSpan document, DocumentHeader& header) {
  const DocumentView view{document};
  if (!HasPrefix(view)) return ResultCode::kNotSupported;
  return GetHeader(view, header);
}

ResultCode ReadPreviewSize(ByteSpan document, PictureSize& size) {
  PreviewBlock block;
  ByteSpan pixels;
  // The size is given only when the pixels are all there, so CopyPreviewInto on the same bytes can
  // then refuse only the rows.
  const ResultCode code = FindPreview(document, block, pixels);
  if (code != ResultCode::kSuccess) return code;
  size.width = block.width;
  size.height = block.height;
  return ResultCode::kSuccess;
}

ResultCode MeasurePart(ByteSpan known, DocumentPart part, std::uint64_t& needed) {
  const BoundedReader reader(known);
  // Fewer than four bytes can't settle the prefix, so the call goes on and asks for more.
  if (known.size() >= 4 && !HasPrefix(DocumentView{known})) return ResultCode::kNotSupported;
  if (part == DocumentPart::kHeader) {
    needed = kHeaderEnd;
    return ResultCode::kSuccess;
  }
  std::uint32_t infoLength = 0;
  // For N = 6 and a stored 100 × 50 preview, the answers as more bytes become known are 12, then
  // 26, then 20,026. The caller is done once `needed` is no more than what it has.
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
  // The checks run from cheapest to dearest, and none of them writes to the rows. A document or
  // picture exactly at its limit passes.
  if (document.size() > limits.maxDocumentBytes) return ResultCode::kDocumentTooLarge;
  const DocumentView view{document};
  DocumentHeader header;
  ResultCode code = ReadHeader(document, header);
  if (code != ResultCode::kSuccess) return code;
  if (std::uint64_t{header.width} * header.height > limits.maxPixels) {
    return ResultCode::kPictureTooLarge;
  }
  if (!FitsPicture(rows, header.width, header.height)) return ResultCode::kInvalidArgument;
  LayerTable table;
  code = GetLayerTable(view, header, table);
  if (code != ResultCode::kSuccess) return code;

  // Comes after the table check, so an empty picture with a cut table still gives 3, and before
  // BlendLayout, which needs at least one row.
  if (header.width == 0 || header.height == 0) return ResultCode::kSuccess;

  // Declared out here so that the layers' memory lasts until the blend is over.
  platform::ScratchBuffer scratch;
  LayerBuffer layers;
  code = AllocateLayerBuffer(header, scratch, layers);
  if (code != ResultCode::kSuccess) return code;
  // The first write to the caller's rows; every refusal that must leave them untouched stands
  // above it.
  FillWhite(rows);
  code = BlendLayers(view, header, table, switches, layers, BlendLayout(rows));
  // Runs even when a layer failed, so that the partial picture also comes out in the caller's
  // order. The blend's code is returned only afterwards.
  FinishOrder(rows);
  return code;
}

ResultCode CopyPreviewInto(ByteSpan document, const PixelRows& rows) {
  PreviewBlock block;
  ByteSpan pixels;
  const ResultCode code = FindPreview(document, block, pixels);
  if (code != ResultCode::kSuccess) return code;
  // The rows are measured against the preview's own size, not the picture's. CopyPreviewPixels
  // gets no length, so this check and FindPreview's slice are what bound it.
  if (!FitsPicture(rows, block.width, block.height)) return ResultCode::kInvalidArgument;
  CopyPreviewPixels(pixels.data(), rows);
  return ResultCode::kSuccess;
}

ResultCode ReadLayers(ByteSpan document, std::span<LayerInfo> out, std::uint32_t& count) {
  count = 0;
  const DocumentView view{document};
  DocumentHeader header;
  LayerTable table;
  ResultCode code = FindDocumentLayers(view, header, table);
  if (code != ResultCode::kSuccess) return code;
  std::uint64_t offset = table.firstEntry;
  for (std::uint32_t i = 0; i < table.count; ++i) {
    LayerEntry entry;
    // Kept because the read below moves `offset` on to the next entry.
    const std::uint64_t at = offset;
    code = ReadLayerEntry(view, table.recordLength, at, entry, offset);
    if (code != ResultCode::kSuccess) return code;
    // Counting goes on when `out` is full: five layers into room for three fill three and give a
    // count of 5. An empty span just counts.
    if (count < out.size()) {
      out[count] = LayerInfo{count + 1, entry.opacity, entry.IsVisible(),
                             static_cast<std::uint32_t>(entry.stream.size()), at};
    }
    ++count;
  }
  return ResultCode::kSuccess;
}

bool LayerBufferBytes(std::uint32_t width, std::uint32_t height, std::size_t& bytes) {
  std::size_t pixelBytes = 0;
  return LayerBufferSize(width, height, pixelBytes, bytes);
}

namespace {

// One layer's pixels, its entry found by `find` once the table and the
// buffer are checked.
template <typename FindEntry>
ResultCode ReadLayerPixelsAt(ByteSpan document, AlphaRule rule, ChannelOrder order,
                             std::span<std::uint8_t> buffer, FindEntry&& find) {
  // Layers carry alpha and are turned in place, so only the 4-byte orders can come out.
  if (order != ChannelOrder::kBgra && order != ChannelOrder::kRgba) {
    return ResultCode::kInvalidArgument;
  }
  const DocumentView view{document};
  DocumentHeader header;
  LayerTable table;
  ResultCode code = FindDocumentLayers(view, header, table);
  if (code != ResultCode::kSuccess) return code;
  std::size_t pixelBytes = 0;
  std::size_t bufferBytes = 0;
  // For 100 × 50 pixels this asks for 20,016 bytes: the pixels and 16 of slack.
  if (!LayerBufferSize(header.width, header.height, pixelBytes, bufferBytes) ||
      buffer.size() < bufferBytes) {
    return ResultCode::kInvalidArgument;
  }
  LayerEntry entry;
  code = find(view, table, entry);
  if (code != ResultCode::kSuccess) return code;
  // Cut to the exact size, so that a larger buffer doesn't let through a stream that a smaller one
  // would refuse.
  LayerBuffer layer{buffer.first(bufferBytes), pixelBytes};
  std::size_t produced = 0;
  code = InflateLayer(entry.stream, layer, produced);
  if (code != ResultCode::kSuccess) return code;
  // Reached only after a good inflate, which has zeroed whatever pixels the stream left out, so
  // `produced` isn't needed. On failure the buffer isn't turned.
  TurnLayer(buffer.data(), header.width, header.height, order == ChannelOrder::kRgba,
            rule == AlphaRule::kOpacityFolded, entry.opacity);
  return ResultCode::kSuccess;
}

}  // namespace

ResultCode ReadLayerPixels(ByteSpan document, std::uint32_t index, AlphaRule rule,
                           ChannelOrder order, std::span<std::uint8_t> buffer) {
  return ReadLayerPixelsAt(document, rule, order, buffer,
                           [index](DocumentView view, const LayerTable& table, LayerEntry& entry) {
                             if (index >= table.count) return ResultCode::kInvalidArgument;
                             std::uint64_t offset = table.firstEntry;
                             // Each entry's start is known only from the lengths before it, so the
                             // ones below are read too. The index check above also keeps `i <=
                             // index` from running forever.
                             for (std::uint32_t i = 0; i <= index; ++i) {
                               const ResultCode code =
                                   ReadLayerEntry(view, table.recordLength, offset, entry, offset);
                               if (code != ResultCode::kSuccess) return code;
                             }
                             return ResultCode::kSuccess;
                           });
}

ResultCode ReadLayerPixels(ByteSpan document, const LayerInfo& layer, AlphaRule rule,
                           ChannelOrder order, std::span<std::uint8_t> buffer) {
  return ReadLayerPixelsAt(document, rule, order, buffer,
                           [&layer](DocumentView view, const LayerTable& table, LayerEntry& entry) {
                             // The offset is the caller's word: the entry there
                             // is read as boundedly as any.
                             if (layer.number == 0 || layer.number > table.count ||
                                 layer.entryOffset < table.firstEntry) {
                               return ResultCode::kInvalidArgument;
                             }
                             // Only the entry itself is wanted, so the next offset is dropped.
                             // Opacity is read afresh from the document; the one in `layer` isn't
                             // used.
                             std::uint64_t next = 0;
                             return ReadLayerEntry(view, table.recordLength, layer.entryOffset,
                                                   entry, next);
                           });
}

}  // namespace oxlun

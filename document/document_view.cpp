/*
 * Finds where each block of a QLN document starts and reads its fields, with bounds checked
 * through BoundedReader. Each offset follows from lengths stored before it: N leads to the preview
 * block, M from there to the layer table, and an entry's own lengths to the next entry.
 * GetLayerTable therefore goes through GetPreviewBlock even when no preview is wanted, and it
 * needs a header that GetHeader has filled, since the layer count comes from there.
 */
#include "document/document_view.h"

namespace oxlun {
namespace {

constexpr std::uint64_t kInfoLengthOffset = 8;
constexpr std::uint64_t kInfoOffset = 12;
constexpr std::uint64_t kOpacityInRecord = 33;
constexpr std::uint64_t kFlagsInRecord = 34;

// Offset of the preview block, 12+N.
bool FindPreviewBlock(const BoundedReader& reader, std::uint64_t& offset) {
  std::uint32_t infoLength = 0;
  return reader.ReadU32(kInfoLengthOffset, infoLength) &&
         CheckedAdd(kInfoOffset, infoLength, offset);
}

}  // namespace

bool HasPrefix(DocumentView view) {
  return BoundedReader(view.bytes).Matches(0, "QUIL", 4);
}

bool HasFullMagic(DocumentView view) {
  // The second half is looked at only once the first matched.
  BoundedReader reader(view.bytes);
  return reader.Matches(0, "QUIL", 4) && reader.Matches(4, "DOC", 3);
}

ResultCode GetPictureSize(DocumentView view, PictureSize& out) {
  BoundedReader reader(view.bytes);
  if (!reader.ReadU16(kInfoOffset, out.width) || !reader.ReadU16(kInfoOffset + 2, out.height)) {
    return ResultCode::kCorruptData;
  }
  return ResultCode::kSuccess;
}

ResultCode GetHeader(DocumentView view, DocumentHeader& out) {
  BoundedReader reader(view.bytes);
  if (!reader.ReadU16(kInfoOffset, out.width) || !reader.ReadU16(kInfoOffset + 2, out.height) ||
      !reader.ReadU16(kInfoOffset + 4, out.layerCount)) {
    return ResultCode::kCorruptData;
  }
  return ResultCode::kSuccess;
}

ResultCode GetPreviewBlock(DocumentView view, PreviewBlock& out) {
  BoundedReader reader(view.bytes);
  std::uint64_t at = 0;
  // One check covers the whole 8-byte block header, so the three reads below go unchecked. The M
  // pixel bytes aren't covered by it.
  if (!FindPreviewBlock(reader, at) || !reader.Fits(at, 8)) return ResultCode::kCorruptData;
  reader.ReadU16(at, out.width);
  reader.ReadU16(at + 2, out.height);
  reader.ReadU32(at + 4, out.length);
  out.pixelsOffset = at + 8;
  return ResultCode::kSuccess;
}

ResultCode GetLayerTable(DocumentView view, const DocumentHeader& header, LayerTable& out) {
  PreviewBlock preview;
  ResultCode code = GetPreviewBlock(view, preview);
  if (code != ResultCode::kSuccess) return code;
  BoundedReader reader(view.bytes);
  std::uint64_t at = 0;
  // With N = 6 and M = 16 the pixels start at 26, L stands at 42 and the first entry at 46.
  if (!CheckedAdd(preview.pixelsOffset, preview.length, at) ||
      !reader.ReadU32(at, out.recordLength)) {
    return ResultCode::kCorruptData;
  }
  out.count = header.layerCount;
  out.firstEntry = at + 4;
  return ResultCode::kSuccess;
}

ResultCode ReadLayerEntry(DocumentView view, std::uint32_t recordLength, std::uint64_t offset,
                          LayerEntry& entry, std::uint64_t& next) {
  BoundedReader reader(view.bytes);
  std::uint64_t lengthAt = 0;
  std::uint32_t streamLength = 0;
  // An entry at 46 with L = 40 and Z = 100 has Z at 86 and its stream at 90, so the next starts at
  // 190. `next` is set only on success.
  if (!reader.ReadU8(offset + kOpacityInRecord, entry.opacity) ||
      !reader.ReadU8(offset + kFlagsInRecord, entry.flags) ||
      !CheckedAdd(offset, recordLength, lengthAt) || !reader.ReadU32(lengthAt, streamLength) ||
      !reader.Slice(lengthAt + 4, streamLength, entry.stream)) {
    return ResultCode::kCorruptData;
  }
  entry.flagsOffset = offset + kFlagsInRecord;
  next = lengthAt + 4 + streamLength;
  return ResultCode::kSuccess;
}

}  // namespace oxlun

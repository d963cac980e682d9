// The QLN document layout and the bounded walk over it.
//
//   0      "QUILDOC" + one unexamined byte
//   8      N, length of the image-information block
//   12     image information: width u16, height u16, layer count u16, ...
//   12+N   preview width u16, preview height u16, M u32, M bytes of BGRx pixels
//   20+N+M L, length of every layer record, then the layer entries:
//   E      L-byte record (opacity at E+33, flags at E+34), Z u32, Z bytes of zlib stream
//
// Lengths come from the document, so offsets are 64-bit and every block is
// checked to fit before a field of it is read.
#pragma once

#include <cstdint>

#include "document/bounded_reader.h"
#include "document/result_code.h"

namespace oxlun {

// One document's bytes for the duration of a call; it owns nothing.
struct DocumentView {
  ByteSpan bytes;
};

// The first four bytes are "QUIL".
bool HasPrefix(DocumentView view);
// Bytes 0 to 6 are "QUILDOC"; byte 7 is ignored.
bool HasFullMagic(DocumentView view);

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct DocumentHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t layerCount = 0;
};

struct PreviewBlock {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t length = 0;       // M; 0 means no preview is stored
  std::uint64_t pixelsOffset = 0; // 20+N
};

struct LayerEntry {
  std::uint8_t opacity = 0;  // in 128ths of full weight
  std::uint8_t flags = 0;
  std::uint64_t flagsOffset = 0;  // where flags stands in the document
  ByteSpan stream;           // the Z compressed bytes

  bool IsVisible() const { return (flags & 1) != 0; }
};

struct LayerTable {
  std::uint32_t recordLength = 0;  // L
  std::uint32_t count = 0;
  std::uint64_t firstEntry = 0;    // 24+N+M
};

// Width and height alone, which is all the picture information needs.
ResultCode GetPictureSize(DocumentView view, PictureSize& out);
ResultCode GetHeader(DocumentView view, DocumentHeader& out);
ResultCode GetPreviewBlock(DocumentView view, PreviewBlock& out);
ResultCode GetLayerTable(DocumentView view, const DocumentHeader& header, LayerTable& out);

// Reads the entry at `offset` and the offset of the one after it.
ResultCode ReadLayerEntry(DocumentView view, std::uint32_t recordLength, std::uint64_t offset,
                          LayerEntry& entry, std::uint64_t& next);

// Visits the table's entries lowest layer first; stops at the first code that
// is not success, whether the walk's own (corrupt data) or the visitor's.
template <typename Visitor>
ResultCode WalkLayers(DocumentView view, const LayerTable& table, Visitor&& visit) {
  std::uint64_t offset = table.firstEntry;
  for (std::uint32_t i = 0; i < table.count; ++i) {
    LayerEntry entry;
    ResultCode code = ReadLayerEntry(view, table.recordLength, offset, entry, offset);
    if (code != ResultCode::kSuccess) return code;
    code = visit(entry);
    if (code != ResultCode::kSuccess) return code;
  }
  return ResultCode::kSuccess;
}

}  // namespace oxlun

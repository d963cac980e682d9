// What code in the same process calls: a document's size, its composite into
// the caller's rows, one layer's own pixels, the stored preview, and how far
// into a document each answer reaches. Pure computation over the document's
// bytes: every pixel buffer is the caller's, and so are the limits.
//
// The exports are one client of this face; every other way in is another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "document/bounded_reader.h"
#include "document/document_view.h"
#include "document/result_code.h"

namespace oxlun {

inline constexpr std::uint64_t kNoLimit = UINT64_MAX;

// What the caller allows; checked before anything is allocated.
struct Limits {
  std::uint64_t maxPixels = kNoLimit;         // of a composite: width × height
  std::uint64_t maxDocumentBytes = kNoLimit;  // of the document read to answer
};

enum class ChannelOrder : std::uint8_t {
  kBgr,   // WIC's 24bppBGR, the exports' bitmap
  kRgb,   // gdk-pixbuf, QImage::Format_RGB888, PNG
  kBgra,  // the order layers are stored in
  kRgba,  // canvas ImageData, numpy, PNG with alpha
};

constexpr std::size_t BytesPerPixel(ChannelOrder order) {
  return order == ChannelOrder::kBgr || order == ChannelOrder::kRgb ? 3 : 4;
}

// The caller's pixels: `height` rows of `width` pixels, the displayed
// picture's top row at `top`, `stride` bytes (of either sign: negative for a
// bottom-up layout) from a row to the one shown below it. Nothing outside the
// rows' pixels is written; the bytes between rows are left as they are.
// A composite's alpha, in the four-byte orders, is 255.
struct PixelRows {
  std::uint8_t* top = nullptr;
  std::ptrdiff_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ChannelOrder order = ChannelOrder::kRgb;
};

// Whether a layer is taken into a composite as the document says, or switched.
enum class LayerSwitch : std::uint8_t { kAsStored, kShown, kHidden };
// One switch per layer, lowest first; layers past its end are as stored.
using LayerSwitches = std::span<const LayerSwitch>;

struct LayerInfo {
  std::uint32_t number = 0;  // 1 for the lowest layer
  std::uint8_t opacity = 0;  // in 128ths of full weight, as stored (0 to 255)
  bool visible = false;
  std::uint32_t compressedBytes = 0;
  std::uint64_t entryOffset = 0;  // where its entry stands, so its pixels need no walk
};

// A layer's opacity as a fraction of full weight (128ths; above 1 is possible).
constexpr double OpacityFraction(std::uint8_t opacity) { return opacity / 128.0; }

// The first bytes say whether this is a document at all: "QUILDOC", the last
// byte ignored. At most eight bytes are read.
bool IsDocument(ByteSpan firstBytes);

// Width, height and layer count from the first 18 bytes. 2 when the document
// doesn't begin with "QUIL", 3 when it ends first.
ResultCode ReadHeader(ByteSpan document, DocumentHeader& header);

// The stored preview's size: 2 when none is stored (or no "QUIL"), 3 when the
// preview's pixels run past the document's end.
ResultCode ReadPreviewSize(ByteSpan document, PictureSize& size);

// The parts a caller may want without reading a whole document.
enum class DocumentPart { kHeader, kPreview };

// How many bytes from the document's start hold `part`, told from the bytes
// read so far: when `known` doesn't yet tell, `needed` is more than its size
// and the caller reads that far and asks again. For kPreview the answer ends
// with the preview's last pixel (or its header, when none is stored). 2
// without "QUIL" once four bytes are known.
ResultCode MeasurePart(ByteSpan known, DocumentPart part, std::uint64_t& needed);

// Every visible layer, as `switches` has it, blended lowest first onto white
// rows of the picture's size. Refused before anything is allocated: 2 without
// "QUIL", kPictureTooLarge or kDocumentTooLarge past the limits, 3 when the
// header or the layer table's start is missing, kInvalidArgument when `rows`
// isn't the picture's size. On 3 or 4 from a layer the rows hold the picture
// composited up to that layer; any code given before the first layer (the
// scratch buffer's 4 among them) leaves the rows as they were.
ResultCode Composite(ByteSpan document, const Limits& limits, LayerSwitches switches,
                     const PixelRows& rows);

// The stored preview into rows of its size (ReadPreviewSize): the document up
// to the preview's end is enough. Codes as ReadPreviewSize's.
ResultCode CopyPreviewInto(ByteSpan document, const PixelRows& rows);

// The layers, lowest first, into `out`; `count` is how many the table holds
// (its first out.size() are filled). 3 when the table runs past the
// document's end: `count` is then the layers read before that point.
ResultCode ReadLayers(ByteSpan document, std::span<LayerInfo> out, std::uint32_t& count);

// How a layer's alpha comes out: as stored, or with the layer's opacity
// folded in as the blend weighs each pixel, min(alpha × opacity / 128, 255).
enum class AlphaRule : std::uint8_t { kAsStored, kOpacityFolded };

// The bytes a buffer for one layer's pixels needs: the pixels and the room a
// stream may overfill them by before it is refused. False past the limits or
// what can be addressed.
bool LayerBufferBytes(std::uint32_t width, std::uint32_t height, std::size_t& bytes);

// Layer `index` (0 for the lowest) inflated into `buffer` and turned, in
// place, into packed rows of `order` (kBgra or kRgba), top row first, the
// picture's width × 4 bytes a row. What the stream doesn't supply is
// transparent. 3 when the stream is damaged or the table is cut before it,
// 4 when inflating can't get memory, kInvalidArgument for an index past the
// table or a buffer smaller than LayerBufferBytes.
ResultCode ReadLayerPixels(ByteSpan document, std::uint32_t index, AlphaRule rule,
                           ChannelOrder order, std::span<std::uint8_t> buffer);
// The same for a layer ReadLayers listed in this document, without walking
// the table to it: a document of many layers costs each layer once.
ResultCode ReadLayerPixels(ByteSpan document, const LayerInfo& layer, AlphaRule rule,
                           ChannelOrder order, std::span<std::uint8_t> buffer);

}  // namespace oxlun

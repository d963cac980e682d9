// The picture service every way in but the exports uses: one document read
// from a source only as far as the answer needs, the choice between the
// stored preview and the composite for the size a caller wants, the limits,
// and every failure as a ResultCode. The caller's toolkit owns the pixels it
// paints into.
#pragma once

#include <cstddef>
#include <cstdint>

#include "document/face.h"
#include "hosts/document_bytes.h"
#include "hosts/document_source.h"

namespace oxlun {

// A file of a few bytes can claim 65535 × 65535 pixels, 12 GB of bitmap, and
// a thumbnailer opens whatever lands in a folder; a stream can claim to go on
// for ever. The plug-in itself keeps no such limits.
inline constexpr std::uint64_t kDefaultMaxPixels = 178'000'000;
inline constexpr std::uint64_t kDefaultMaxDocumentBytes = std::uint64_t{1} << 32;  // 4 GiB

constexpr Limits DefaultLimits() { return Limits{kDefaultMaxPixels, kDefaultMaxDocumentBytes}; }

enum class PictureKind : std::uint8_t { kComposite, kPreview };

// What answers a request, and the size of the rows it paints.
struct PictureChoice {
  PictureKind kind = PictureKind::kComposite;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One document's pictures for one way in; not shared between threads.
class PictureService {
 public:
  explicit PictureService(DocumentSource& source, const Limits& limits = DefaultLimits())
      : source_(source), limits_(limits) {}
  PictureService(const PictureService&) = delete;
  PictureService& operator=(const PictureService&) = delete;

  const Limits& limits() const { return limits_; }

  // Width, height and layer count, from the first bytes; read once and kept,
  // so it answers the same before and after a picture is painted.
  ResultCode ReadHeader(DocumentHeader& header);

  // The stored preview's size, reading the document up to the preview's end.
  // 2 when none is stored.
  ResultCode ReadPreviewSize(PictureSize& size);

  // For a caller that will show the picture at `wanted` (0 × 0, or the
  // picture's size, for the whole picture): the stored preview when `wanted`
  // is smaller than the picture and the preview is at least as large, else
  // the composite, refused past the pixel limit. Reads no further than the
  // preview's end.
  ResultCode Choose(PictureSize wanted, PictureChoice& choice);

  // Paints a choice into the caller's rows, which hold its size: the preview
  // from what is read, the composite (with `switches`) once the whole
  // document is in. On 3 from a layer, the rows hold the picture composited
  // up to it.
  ResultCode Paint(const PictureChoice& choice, const PixelRows& rows, LayerSwitches switches = {});

  // The whole document in one block, mapped where the source allows, within
  // the byte limit. Valid until Release or the service's end.
  ResultCode ReadWhole(ByteSpan& bytes);

  // Gives the document's memory back, once the picture is painted; nothing
  // more is read after it. The header stays known.
  void Release();

  // Bytes read from the source so far; a mapped document counts what was
  // read before it was mapped.
  std::uint64_t bytesRead() const { return bytesRead_; }

 private:
  // Reads until the gathered bytes reach `upTo` or the document ends.
  ResultCode Gather(std::uint64_t upTo);
  // Gathers as far as MeasurePart says `part` reaches.
  ResultCode GatherPart(DocumentPart part);
  ByteSpan Known() const;

  DocumentSource& source_;
  Limits limits_;
  DocumentBytes gathered_;
  ByteSpan whole_;        // the whole document, mapped or gathered, once `complete_`
  bool complete_ = false;
  bool ended_ = false;     // the source has no more bytes
  bool released_ = false;
  bool haveHeader_ = false;
  DocumentHeader header_;
  std::uint64_t bytesRead_ = 0;
};

}  // namespace oxlun

/*
 * Answers for a picture from as little of the document as will do: the header, then the preview,
 * and the whole only for a composite. Gather appends to gathered_, GatherPart repeats it until a
 * part is held, and Known is what the parsers are given. Once ReadWhole sets complete_, Known
 * returns whole_ and Gather has nothing to do. Choose settles on a picture and Paint fetches what
 * that picture needs.
 */
#include "hosts/picture_service.h"

#include <algorithm>

namespace oxlun {
namespace {

// What one read asks for while the length is unknown.
constexpr std::size_t kReadChunk = std::size_t{1} << 20;

}  // namespace

ByteSpan PictureService::Known() const {
  if (complete_) return whole_;
  return ByteSpan(gathered_.data(), gathered_.size());
}

// `upTo` is a total counted from the document's start, not an amount to add. Success may leave
// fewer bytes than that when the document ends first.
ResultCode PictureService::Gather(std::uint64_t upTo) {
  if (complete_) return ResultCode::kSuccess;
  if (released_) return ResultCode::kInvalidArgument;
  std::uint64_t length = 0;
  const bool known = source_.KnownLength(length);
  if (known) {
    if (length > limits_.maxDocumentBytes) return ResultCode::kDocumentTooLarge;
    upTo = std::min(upTo, length);
  }
  while (!ended_ && gathered_.size() < upTo) {
    // Also keeps the subtraction for `allowed` below from wrapping.
    if (gathered_.size() > limits_.maxDocumentBytes) return ResultCode::kDocumentTooLarge;
    std::uint64_t want = upTo - gathered_.size();
    if (!known) {
      // Never more than one byte past the limit, which tells the end from more.
      const std::uint64_t allowed = limits_.maxDocumentBytes - gathered_.size();
      // With a limit of 100 and 90 bytes held, up to 11 are asked for: all 11 make 101 and fail,
      // while 10 lead to one more read, which finds the end.
      want = std::min<std::uint64_t>({want, kReadChunk, allowed == UINT64_MAX ? allowed : allowed + 1});
    }
    // A part of known size, or the rest of a known length, is gathered in one
    // block of exactly that size; an unknown length grows geometrically.
    std::size_t room = 0;
    if (!ToSize(want, room)) return ResultCode::kOutOfMemory;
    const bool reserved = known ? gathered_.ReserveExactly(room) : gathered_.Reserve(room);
    if (!reserved) return ResultCode::kOutOfMemory;
    std::size_t got = 0;
    const ResultCode code = source_.Read({gathered_.end(), room}, got);
    if (code != ResultCode::kSuccess) return code;
    if (got > room) return ResultCode::kFileReadError;  // a source that lies about itself
    // Only an empty read is the end; a short one goes round again.
    if (got == 0) ended_ = true;
    gathered_.Commit(got);
    bytesRead_ += got;
  }
  // A known length ends there: no read is left to say so.
  if (known && gathered_.size() >= length) ended_ = true;
  if (gathered_.size() > limits_.maxDocumentBytes) return ResultCode::kDocumentTooLarge;
  return ResultCode::kSuccess;
}

ResultCode PictureService::GatherPart(DocumentPart part) {
  for (;;) {
    std::uint64_t needed = 0;
    ResultCode code = MeasurePart(Known(), part, needed);
    if (code != ResultCode::kSuccess) return code;
    // Ending short of the part is success here too, so the parser called next has to judge what
    // there is.
    if (needed <= Known().size() || ended_ || complete_) return ResultCode::kSuccess;
    code = Gather(needed);
    if (code != ResultCode::kSuccess) return code;
  }
}

ResultCode PictureService::ReadHeader(DocumentHeader& header) {
  if (!haveHeader_) {
    ResultCode code = GatherPart(DocumentPart::kHeader);
    if (code == ResultCode::kSuccess) code = oxlun::ReadHeader(Known(), header_);
    if (code != ResultCode::kSuccess) return code;
    // Set only on success; from then on the header is answered without the bytes, even after
    // Release.
    haveHeader_ = true;
  }
  header = header_;
  return ResultCode::kSuccess;
}

ResultCode PictureService::ReadPreviewSize(PictureSize& size) {
  ResultCode code = GatherPart(DocumentPart::kPreview);
  if (code != ResultCode::kSuccess) return code;
  return oxlun::ReadPreviewSize(Known(), size);
}

ResultCode PictureService::Choose(PictureSize wanted, PictureChoice& choice) {
  DocumentHeader header;
  ResultCode code = ReadHeader(header);
  if (code != ResultCode::kSuccess) return code;
  // A zero in `wanted` asks for the full picture. For 400 x 300 from a 4000 x 3000 picture, a 512
  // x 384 preview serves, but a 256 x 192 one would need enlarging, so the composite is chosen.
  const bool smaller = wanted.width > 0 && wanted.height > 0 &&
                       (wanted.width < header.width || wanted.height < header.height);
  if (smaller) {
    PictureSize preview;
    code = ReadPreviewSize(preview);
    // Without a usable preview the composite answers, scaled by the caller.
    if (code == ResultCode::kSuccess && preview.width >= wanted.width &&
        preview.height >= wanted.height) {
      choice = PictureChoice{PictureKind::kPreview, preview.width, preview.height};
      return ResultCode::kSuccess;
    }
    // These concern getting the bytes, not the preview itself, so they end the choice; other codes
    // fall through to the composite.
    if (code == ResultCode::kOutOfMemory || code == ResultCode::kFileReadError ||
        code == ResultCode::kDocumentTooLarge) {
      return code;
    }
  }
  // Widened before multiplying, as 65536 x 65536 is 0 in 32 bits. A preview has returned above and
  // isn't held to this limit.
  if (std::uint64_t{header.width} * header.height > limits_.maxPixels) {
    return ResultCode::kPictureTooLarge;
  }
  choice = PictureChoice{PictureKind::kComposite, header.width, header.height};
  return ResultCode::kSuccess;
}

ResultCode PictureService::ReadWhole(ByteSpan& bytes) {
  if (released_) return ResultCode::kInvalidArgument;
  if (!complete_) {
    ByteSpan mapped;
    std::uint64_t length = 0;
    if (source_.KnownLength(length) && length > limits_.maxDocumentBytes) {
      return ResultCode::kDocumentTooLarge;
    }
    if (source_.WholeDocument(mapped) && !mapped.empty()) {
      if (mapped.size() > limits_.maxDocumentBytes) return ResultCode::kDocumentTooLarge;
      whole_ = mapped;
      // The span in place covers the whole document, so the gathered copy is no longer needed.
      gathered_.Release();
    } else {
      const ResultCode code = Gather(UINT64_MAX);
      if (code != ResultCode::kSuccess) return code;
      // Points into gathered_, which must not grow again or the span would dangle; complete_ stops
      // Gather from doing so.
      whole_ = ByteSpan(gathered_.data(), gathered_.size());
    }
    complete_ = true;
  }
  bytes = whole_;
  return ResultCode::kSuccess;
}

ResultCode PictureService::Paint(const PictureChoice& choice, const PixelRows& rows,
                                 LayerSwitches switches) {
  if (choice.kind == PictureKind::kPreview) {
    const ResultCode code = GatherPart(DocumentPart::kPreview);
    if (code != ResultCode::kSuccess) return code;
    return CopyPreviewInto(Known(), rows);
  }
  ByteSpan bytes;
  const ResultCode code = ReadWhole(bytes);
  if (code != ResultCode::kSuccess) return code;
  return Composite(bytes, limits_, switches, rows);
}

void PictureService::Release() {
  whole_ = {};
  complete_ = false;
  gathered_.Release();
  // The source doesn't rewind, so bytes gathered after this would be taken for the document's
  // start.
  released_ = true;
}

}  // namespace oxlun

// Documents for many threads calling at once, the order each thread calls in,
// and what one call leaves the host, shared by the native test and the Wine
// host so both compare a threaded run with a single-threaded one the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/document_builder.h"
#include "builder/painting.h"
#include "document/little_endian.h"
#include "tests/cases/bitmap.h"

namespace oxlun::cases {

enum class Call { kPictureInfo, kPicture, kPreview };
inline constexpr Call kCalls[] = {Call::kPictureInfo, Call::kPicture, Call::kPreview};

inline const char* CallName(Call call) {
  switch (call) {
    case Call::kPictureInfo: return "GetPictureInfo";
    case Call::kPicture: return "GetPicture";
    case Call::kPreview: return "GetPreview";
  }
  return "?";
}

// Eight threads on two cores as well: more threads than cores is what makes
// calls stop and resume in the middle of one another.
inline constexpr int kThreads = 8;
inline constexpr int kRounds = 3;

struct ThreadedDocument {
  std::string name;  // also its file name
  builder::Bytes bytes;
  std::int32_t codes[3];  // what GetPictureInfo, GetPicture and GetPreview give
};

inline builder::PaintingOptions SmallPainting(std::uint16_t width, std::uint16_t height, int layers,
                                              std::uint32_t seed) {
  const builder::PaintingOptions options{
      .width = width, .height = height, .layers = layers, .seed = seed, .previewMax = 40};
  return options;
}

// What every thread shares: a painting, one whose third layer's stream is cut
// short (3, the two layers below it composited) and one without a preview.
inline std::vector<ThreadedDocument> SharedDocuments() {
  std::vector<ThreadedDocument> documents;
  documents.push_back(
      {"painting.qln", builder::BuildDocument(builder::MakePainting(SmallPainting(157, 118, 5, 1))), {0, 0, 0}});

  builder::DocumentSpec cut = builder::MakePainting(SmallPainting(93, 64, 4, 2));
  builder::Bytes stream = builder::Compress(cut.layers[2].pixels);
  stream.resize(stream.size() / 2);
  cut.layers[2].stream = stream;
  documents.push_back({"cut-layer.qln", builder::BuildDocument(cut), {0, 3, 0}});

  builder::DocumentSpec bare = builder::MakePainting(SmallPainting(71, 56, 3, 3));
  bare.previewWidth = 0;
  bare.previewHeight = 0;
  bare.previewPixels.clear();
  documents.push_back({"no-preview.qln", builder::BuildDocument(bare), {0, 0, 2}});
  return documents;
}

// A painting of the thread's own, a different size for each.
inline ThreadedDocument OwnDocument(int thread) {
  const auto t = static_cast<std::uint16_t>(thread);
  builder::PaintingOptions options =
      SmallPainting(static_cast<std::uint16_t>(64 + 9 * t), static_cast<std::uint16_t>(48 + 5 * t), 3,
                    100 + static_cast<std::uint32_t>(thread));
  return {"own-" + std::to_string(thread) + ".qln", builder::BuildDocument(builder::MakePainting(options)),
          {0, 0, 0}};
}

// The order one thread runs its tasks in, each task once a round: every thread
// starts at a different task and every other one goes backwards, so the same
// call on the same document is under way in several threads at once, and
// different calls on it besides.
inline std::vector<std::size_t> Schedule(std::size_t tasks, int thread) {
  std::vector<std::size_t> order;
  const std::size_t start = static_cast<std::size_t>(thread) * 5;
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t i = 0; i < tasks; ++i) {
      const std::size_t step = thread % 2 == 0 ? i : tasks - i;
      order.push_back((start + step + static_cast<std::size_t>(round)) % tasks);
    }
  }
  return order;
}

enum class Slot { kUntouched, kNull, kBlock };

// What one call leaves the host.
struct Outcome {
  std::int32_t code = -1;
  Slot info = Slot::kUntouched;
  Slot bits = Slot::kUntouched;
  builder::Bytes record;  // the PictureInfo record, or the header block
  builder::Bytes rows;    // the bits block up to the end of the last row
  std::uint64_t infoSize = 0;  // the blocks' sizes, where the platform tells them
  std::uint64_t bitsSize = 0;
  bool operator==(const Outcome&) const = default;
};

// The bits block's length up to the end of its last row, from the header
// block's width and height; the spare bytes after it are left as allocated.
inline std::size_t RowsLength(const builder::Bytes& header) {
  return Stride(GetU32(header.data() + 4)) * GetU32(header.data() + 8);
}

inline std::string FirstDifference(const char* what, const builder::Bytes& got,
                                   const builder::Bytes& want) {
  if (got.size() != want.size()) {
    return std::string(what) + " of " + std::to_string(got.size()) + " bytes, not " +
           std::to_string(want.size()) + "; ";
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) return std::string(what) + " differ from byte " + std::to_string(i) + "; ";
  }
  return "";
}

// Short, so that a failure over hundreds of calls stays readable.
inline std::string Difference(const Outcome& got, const Outcome& want) {
  std::string d;
  if (got.code != want.code) d += "code " + std::to_string(got.code) + ", not " + std::to_string(want.code) + "; ";
  if (got.info != want.info || got.bits != want.bits) d += "other slots written; ";
  if (got.infoSize != want.infoSize || got.bitsSize != want.bitsSize) d += "block sizes; ";
  d += FirstDifference("record", got.record, want.record);
  d += FirstDifference("rows", got.rows, want.rows);
  return d;
}

}  // namespace oxlun::cases

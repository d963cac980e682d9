/*
 * Checks that PictureService picks the right stored picture for a wanted size and takes no more of
 * its source than that needs. Generated documents go in through memory, a file or a counting
 * stream; Choose settles on preview or composite, Paint fills the caller's rows, and the tests
 * compare result codes, pixels and how far the source was read. The stream only moves forward, so
 * bytes the service has taken can't be fetched again, and nearly every case starts with a new
 * source and service. Expected positions follow from the document's layout: 18 bytes of header,
 * then the preview, then the layers.
 */
#include "hosts/picture_service.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "builder/painting.h"
#include "platform/fault_seam.h"
#include "tests/cases/picture_cases.h"
#include "tests/test_files.h"

namespace oxlun {
namespace {

using builder::Bytes;

// A toolkit's stream: hands out at most `chunk` bytes a read, says its
// length only when asked to, and counts what it was asked for.
class CountingSource final : public DocumentSource {
 public:
  // Only a reference to the bytes is kept, so the document must outlive the source. Without a
  // chunk size a read is bounded by the request and the end of the document alone.
  CountingSource(const Bytes& bytes, bool knownLength, std::size_t chunk = SIZE_MAX)
      : bytes_(bytes), known_(knownLength), chunk_(chunk) {}

  ResultCode Read(std::span<std::uint8_t> out, std::size_t& got) override {
    ++reads;
    // The position is tested before the read, so a read that begins below failAfter may run past
    // it and the next one fails. A failed read still counts in reads, but leaves got and
    // largestAsk as they were.
    if (failAfter != SIZE_MAX && position_ >= failAfter) return ResultCode::kFileReadError;
    largestAsk = std::max(largestAsk, out.size());
    // The smallest of the three wins: with 100 bytes asked for, chunks of 7 and 3 bytes left, 3
    // are given. At the end this is 0 with kSuccess, which is how a reader learns that nothing
    // more will come.
    got = std::min({out.size(), chunk_, bytes_.size() - position_});
    // An empty document or request may have a null pointer, which memcpy must not be given even
    // for 0 bytes.
    if (got != 0) std::memcpy(out.data(), bytes_.data() + position_, got);
    position_ += got;
    return ResultCode::kSuccess;
  }
  bool KnownLength(std::uint64_t& length) override {
    // The length is filled in either way; the return value alone says whether a caller may use it.
    length = bytes_.size();
    return known_;
  }

  std::size_t position() const { return position_; }
  std::size_t reads = 0;
  std::size_t largestAsk = 0;
  std::size_t failAfter = SIZE_MAX;

 private:
  const Bytes& bytes_;
  bool known_;
  std::size_t chunk_;
  std::size_t position_ = 0;
};

builder::DocumentSpec Painting() {
  builder::PaintingOptions options;
  options.width = 96;
  options.height = 64;
  options.layers = 3;
  options.previewMax = 48;  // a 48 × 32 preview
  return builder::MakePainting(options);
}

// The position just after the preview's pixels, which for 48 × 32 take 6144 bytes. All that comes
// before them is counted by the first three terms.
std::size_t PreviewEnd(const builder::DocumentSpec& spec) {
  return 12 + spec.infoLength + 8 + std::size_t{spec.previewWidth} * spec.previewHeight * 4;
}

TEST(PictureService, ChoosesThePreviewOnlyWhenItAnswersTheSizeWanted) {
  const builder::DocumentSpec spec = Painting();
  // The sizes in the table below rest on this preview, so a change in the builder stops the test
  // here instead of failing case after case.
  ASSERT_EQ(spec.previewWidth, 48);
  ASSERT_EQ(spec.previewHeight, 32);
  const Bytes document = builder::BuildDocument(spec);
  // The size and the pixels of the preview are cleared together, so that the document built
  // describes no preview and holds none.
  builder::DocumentSpec bare = spec;
  bare.previewWidth = bare.previewHeight = 0;
  bare.previewPixels.clear();
  const Bytes withoutPreview = builder::BuildDocument(bare);
  // The preview answers only when it covers the wanted size both ways: 49 × 10 is one pixel too
  // wide, 96 × 32 fits in height alone. The size chosen is that of the stored picture, so 24 × 24
  // yields 48 × 32 and the scaling is left to the caller.
  struct Case {
    const char* name;
    const Bytes* document;
    PictureSize wanted;
    PictureKind kind;
    std::uint32_t width, height;
  } table[] = {
      {"the whole picture", &document, {0, 0}, PictureKind::kComposite, 96, 64},
      {"its own size", &document, {96, 64}, PictureKind::kComposite, 96, 64},
      {"the preview's size", &document, {48, 32}, PictureKind::kPreview, 48, 32},
      {"a thumbnail within the preview", &document, {24, 24}, PictureKind::kPreview, 48, 32},
      {"wider than the preview", &document, {49, 10}, PictureKind::kComposite, 96, 64},
      {"smaller one way only", &document, {96, 32}, PictureKind::kComposite, 96, 64},
      {"larger than the picture", &document, {200, 200}, PictureKind::kComposite, 96, 64},
      {"no preview stored", &withoutPreview, {24, 24}, PictureKind::kComposite, 96, 64},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    MemorySource source(ByteSpan(c.document->data(), c.document->size()));
    PictureService service(source);
    PictureChoice choice;
    ASSERT_EQ(service.Choose(c.wanted, choice), ResultCode::kSuccess);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.width, c.width);
    EXPECT_EQ(choice.height, c.height);
  }
}

TEST(PictureService, ReadsOnlyAsFarAsTheAnswerNeeds) {
  const builder::DocumentSpec spec = Painting();
  const Bytes document = builder::BuildDocument(spec);
  for (bool known : {true, false}) {
    SCOPED_TRACE(known ? "length known" : "length unknown");
    CountingSource source(document, known);
    PictureService service(source);
    DocumentHeader header;
    ASSERT_EQ(service.ReadHeader(header), ResultCode::kSuccess);
    EXPECT_EQ(header.width, 96u);
    // The source would have given the whole document at once, so this shows that the service asks
    // for the header's bytes and no more.
    EXPECT_EQ(source.position(), 18u);

    PictureChoice choice;
    ASSERT_EQ(service.Choose({32, 32}, choice), ResultCode::kSuccess);
    ASSERT_EQ(choice.kind, PictureKind::kPreview);
    // Choosing the preview already reads it to its end. That is how a preview that was cut short
    // can be passed over before the caller is told its size.
    EXPECT_EQ(source.position(), PreviewEnd(spec));
    std::vector<std::uint8_t> rows(48 * 32 * 3);
    ASSERT_EQ(service.Paint(choice, PixelRows{rows.data(), 48 * 3, 48, 32, ChannelOrder::kRgb}),
              ResultCode::kSuccess);
    // Painting adds nothing to the count: the preview's pixels were in memory since the choice.
    EXPECT_EQ(service.bytesRead(), PreviewEnd(spec));

    // The header answers the same after a picture, and after the memory went.
    service.Release();
    // The source stands behind the preview and can't go back, so this answer has to come from what
    // the service kept through Release.
    ASSERT_EQ(service.ReadHeader(header), ResultCode::kSuccess);
    EXPECT_EQ(header.height, 64u);
  }
}

// A document that ends before the part asked for gets the face's answer for
// the bytes there are, never a wait for bytes that can't come: from a source
// that says its length, from one that doesn't, and from memory. The alarm
// turns a reading that spins into a failure.
TEST(PictureService, ADocumentCutShortAnswersForTheBytesItHolds) {
  const builder::DocumentSpec spec = Painting();
  const Bytes document = builder::BuildDocument(spec);
  const std::size_t previewEnd = PreviewEnd(spec);
  constexpr ResultCode kOk = ResultCode::kSuccess;
  constexpr ResultCode kNot = ResultCode::kNotSupported;
  constexpr ResultCode kCorrupt = ResultCode::kCorruptData;
  constexpr PictureKind kPreview = PictureKind::kPreview;
  constexpr PictureKind kComposite = PictureKind::kComposite;
  // The codes in the first row of fields are for three separate questions to one service; those
  // after them follow one choice through to its painting. Where choose isn't kOk the last two
  // fields are fillers that the loop never looks at.
  struct Case {
    const char* name;
    std::size_t size;
    ResultCode header, preview, composite;
    ResultCode choose;  // for 20 × 20, which the whole preview answers
    PictureKind kind;   // then what was chosen, and painting it
    ResultCode painted;
  } table[] = {
      {"empty", 0, kNot, kNot, kNot, kNot, kComposite, kOk},
      {"within the prefix", 3, kNot, kNot, kNot, kNot, kComposite, kOk},
      {"inside N", 10, kCorrupt, kCorrupt, kCorrupt, kCorrupt, kComposite, kOk},
      {"before the height", 14, kCorrupt, kCorrupt, kCorrupt, kCorrupt, kComposite, kOk},
      {"a byte short of the header", 17, kCorrupt, kCorrupt, kCorrupt, kCorrupt, kComposite, kOk},
      {"the header alone", 18, kOk, kCorrupt, kCorrupt, kOk, kComposite, kCorrupt},
      {"inside the preview", 200, kOk, kCorrupt, kCorrupt, kOk, kComposite, kCorrupt},
      {"a byte short of the preview's end", previewEnd - 1, kOk, kCorrupt, kCorrupt, kOk, kComposite,
       kCorrupt},
      {"to the preview's end", previewEnd, kOk, kOk, kCorrupt, kOk, kPreview, kOk},
      {"a byte short of the end", document.size() - 1, kOk, kOk, kCorrupt, kOk, kPreview, kOk},
  };
  enum class Kind { kKnownLength, kUnknownLength, kMemory };
  // One alarm covers the whole table. It isn't set anew for each case, so all of them together
  // have ten seconds.
  alarm(10);
  for (const Case& c : table) {
    // A copy of exactly this length, so that a read past its end leaves the buffer instead of
    // quietly finding the rest of the document.
    const Bytes cut(document.begin(), document.begin() + static_cast<std::ptrdiff_t>(c.size));
    const ByteSpan bytes(cut.data(), cut.size());
    for (Kind kind : {Kind::kKnownLength, Kind::kUnknownLength, Kind::kMemory}) {
      SCOPED_TRACE(std::string(c.name) + (kind == Kind::kKnownLength     ? ", length known"
                                          : kind == Kind::kUnknownLength ? ", length unknown"
                                                                         : ", in memory"));
      // Each call gives a source that stands at the start. The return type is written out because
      // the two branches make pointers to different classes.
      auto open = [&]() -> std::unique_ptr<DocumentSource> {
        if (kind == Kind::kMemory) return std::make_unique<MemorySource>(bytes);
        return std::make_unique<CountingSource>(cut, kind == Kind::kKnownLength);
      };
      {
        const std::unique_ptr<DocumentSource> source = open();
        PictureService service(*source);
        DocumentHeader header, faceHeader;
        EXPECT_EQ(service.ReadHeader(header), c.header);
        // The function that works on plain bytes is held to the same code, so the service and the
        // face can't drift apart on a short document.
        EXPECT_EQ(c.header, oxlun::ReadHeader(bytes, faceHeader));
        PictureSize preview, facePreview;
        EXPECT_EQ(service.ReadPreviewSize(preview), c.preview);
        EXPECT_EQ(c.preview, oxlun::ReadPreviewSize(bytes, facePreview));
        std::vector<std::uint8_t> rows(96 * 64 * 3);
        // The choice is made by hand, without Choose, so that Paint has to find out for itself
        // that the document is too short.
        const PictureChoice whole{PictureKind::kComposite, 96, 64};
        EXPECT_EQ(service.Paint(whole, PixelRows{rows.data(), 96 * 3, 96, 64, ChannelOrder::kBgr}),
                  c.composite);
        if (kind != Kind::kMemory) {
          // By now all the bytes there are must have been taken, whatever the answer was. A memory
          // source has no position to check.
          EXPECT_EQ(static_cast<CountingSource&>(*source).position(), c.size);
        }
      }
      // The first source has been read to its end, so the choice gets a new one.
      const std::unique_ptr<DocumentSource> source = open();
      PictureService service(*source);
      PictureChoice choice;
      ASSERT_EQ(service.Choose({20, 20}, choice), c.choose);
      // Without a choice there is no size to paint at.
      if (c.choose != kOk) continue;
      EXPECT_EQ(choice.kind, c.kind);
      // The rows are sized by the choice: 48 × 32 where the preview is whole, 96 × 64 where the
      // service falls back on the composite and painting it then fails.
      std::vector<std::uint8_t> rows(std::size_t{choice.width} * choice.height * 3);
      EXPECT_EQ(service.Paint(choice, PixelRows{rows.data(), static_cast<std::ptrdiff_t>(choice.width) * 3,
                                                choice.width, choice.height, ChannelOrder::kRgb}),
                c.painted);
    }
  }
  alarm(0);
}

TEST(PictureService, GathersAKnownLengthInOneReadAndAnUnknownOneInChunks) {
  const builder::DocumentSpec spec = Painting();
  const Bytes document = builder::BuildDocument(spec);
  Bytes expected;
  {
    // The picture painted from memory is the reference for both kinds of stream.
    MemorySource memory(ByteSpan(document.data(), document.size()));
    PictureService service(memory);
    expected.resize(96 * 64 * 3);
    const PictureChoice whole{PictureKind::kComposite, 96, 64};
    ASSERT_EQ(service.Paint(whole, PixelRows{expected.data(), 96 * 3, 96, 64, ChannelOrder::kRgb}),
              ResultCode::kSuccess);
  }
  for (bool known : {true, false}) {
    SCOPED_TRACE(known ? "length known" : "length unknown");
    CountingSource source(document, known);
    PictureService service(source);
    DocumentHeader header;
    ASSERT_EQ(service.ReadHeader(header), ResultCode::kSuccess);
    // The reads so far belong to the header, so the differences below count only those that gather
    // the rest.
    const std::size_t before = source.reads;
    ByteSpan whole;
    ASSERT_EQ(service.ReadWhole(whole), ResultCode::kSuccess);
    ASSERT_EQ(whole.size(), document.size());
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), document.begin()));
    if (known) {
      EXPECT_EQ(source.reads - before, 1u);  // the rest, in one block of its size
      // The 18 bytes of the header are in already and aren't asked for again, so the one large
      // request is for the document's length less 18.
      EXPECT_EQ(source.largestAsk, document.size() - 18);
    } else {
      EXPECT_GT(source.reads - before, 1u);  // to the end, which only a read of 0 tells
    }
    Bytes rows(96 * 64 * 3);
    const PictureChoice choice{PictureKind::kComposite, 96, 64};
    // The stream is at its end, so the pixels can only come from the bytes that ReadWhole
    // gathered.
    ASSERT_EQ(service.Paint(choice, PixelRows{rows.data(), 96 * 3, 96, 64, ChannelOrder::kRgb}),
              ResultCode::kSuccess);
    EXPECT_EQ(rows, expected);
  }
  // A stream that trickles a few bytes a read still gives the whole document.
  CountingSource trickle(document, false, 7);
  PictureService service(trickle);
  ByteSpan whole;
  ASSERT_EQ(service.ReadWhole(whole), ResultCode::kSuccess);
  EXPECT_EQ(whole.size(), document.size());
}

TEST(PictureService, MapsAFileAndReadsOnlyThePreviewFromIt) {
  const builder::DocumentSpec spec = Painting();
  const Bytes document = builder::BuildDocument(spec);
  testing::TempDir dir;
  const std::string path = dir.Write("painting.qln", document);
  {
    FileSource file;
    ASSERT_TRUE(file.Open(path.c_str()));
    PictureService service(file);
    PictureChoice choice;
    ASSERT_EQ(service.Choose({40, 20}, choice), ResultCode::kSuccess);
    EXPECT_EQ(choice.kind, PictureKind::kPreview);
    std::vector<std::uint8_t> rows(48 * 32 * 4);
    ASSERT_EQ(service.Paint(choice, PixelRows{rows.data(), 48 * 4, 48, 32, ChannelOrder::kRgba}),
              ResultCode::kSuccess);
    // The file could be mapped, but for the preview alone the service reads, and the count ends
    // with the preview's last pixel.
    EXPECT_EQ(service.bytesRead(), PreviewEnd(spec));
  }
  // A second source and service, since the count of the first already holds the preview's bytes.
  FileSource file;
  ASSERT_TRUE(file.Open(path.c_str()));
  PictureService service(file);
  ByteSpan whole;
  ASSERT_EQ(service.ReadWhole(whole), ResultCode::kSuccess);
  EXPECT_EQ(whole.size(), document.size());
  EXPECT_EQ(service.bytesRead(), 0u);  // mapped, not read
  EXPECT_FALSE(FileSource().Open((dir.path() + "/missing.qln").c_str()));
}

// A toolkit's file stream may stand past other bytes when it hands the file
// over: the document begins there, for reading a part and for mapping alike.
TEST(PictureService, ABorrowedFileBeginsWhereItsStreamStands) {
  const builder::DocumentSpec spec = Painting();
  const Bytes document = builder::BuildDocument(spec);
  Bytes junkFirst(5000 + document.size(), 'j');  // more than a page, not a whole one
  std::copy(document.begin(), document.end(), junkFirst.begin() + 5000);
  testing::TempDir dir;
  const std::string path = dir.Write("after-junk.bin", junkFirst);
  // This object keeps the file open through both rounds. The second round borrows the same handle,
  // so the FileSource of the first must not have closed it.
  platform::ReadOnlyFile held;
  ASSERT_TRUE(held.Open(path.c_str()));
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "mapped" : "a part read");
    FileSource file;
    // A mapping can begin only at a whole page. With pages of 4096 bytes it could start at 4096 at
    // the latest, and the document would then be 904 bytes into it.
    ASSERT_TRUE(file.Borrow(held.native(), 5000));
    std::uint64_t length = 0;
    ASSERT_TRUE(file.KnownLength(length));
    // The length counts from where the document begins, without the 5000 bytes before it.
    EXPECT_EQ(length, document.size());
    PictureService service(file);
    PictureChoice choice;
    // A wanted size of 0 × 0 leads to the composite and so to the whole file; 40 × 20 fits the
    // preview, and a part is enough.
    ASSERT_EQ(service.Choose(whole ? PictureSize{0, 0} : PictureSize{40, 20}, choice),
              ResultCode::kSuccess);
    std::vector<std::uint8_t> rows(std::size_t{choice.width} * choice.height * 4);
    ASSERT_EQ(service.Paint(choice, PixelRows{rows.data(), static_cast<std::ptrdiff_t>(choice.width) * 4,
                                              choice.width, choice.height, ChannelOrder::kRgba}),
              ResultCode::kSuccess);
    std::vector<std::uint8_t> expected(rows.size());
    const PixelRows into{expected.data(), static_cast<std::ptrdiff_t>(choice.width) * 4,
                         choice.width, choice.height, ChannelOrder::kRgba};
    const ByteSpan bytes(document.data(), document.size());
    // The expected pixels come from the plain document in memory, so bytes taken from the wrong
    // offset would show as a different picture.
    ASSERT_EQ(whole ? Composite(bytes, Limits{}, {}, into) : CopyPreviewInto(bytes, into),
              ResultCode::kSuccess);
    EXPECT_EQ(rows, expected);
  }
  // Standing at or past the end, the document is empty.
  FileSource atEnd;
  // One byte past the end, where length minus offset would wrap round to a huge number if it were
  // taken without a check.
  ASSERT_TRUE(atEnd.Borrow(held.native(), junkFirst.size() + 1));
  ByteSpan whole;
  PictureService empty(atEnd);
  EXPECT_EQ(empty.ReadWhole(whole), ResultCode::kSuccess);
  EXPECT_TRUE(whole.empty());
}

TEST(PictureService, RefusesPastItsLimitsAndSaysWhyASourceFailed) {
  const builder::DocumentSpec spec = Painting();
  const Bytes document = builder::BuildDocument(spec);
  // The document has 96 × 64 = 6144 pixels, and the first limit is one less. A limit of 10 still
  // lets the preview's 1536 through. A length known beforehand makes Choose refuse, while an
  // unknown one shows only when Paint reads on, which is what the paint field separates.
  struct Case {
    const char* name;
    Limits limits;
    bool known;
    PictureSize wanted;
    bool paint;  // Choose answers; the failure comes with the pixels
    ResultCode code;
  } table[] = {
      {"pixels, for the composite", {96 * 64 - 1, kNoLimit}, true, {0, 0}, false,
       ResultCode::kPictureTooLarge},
      {"pixels don't bound the preview", {10, kNoLimit}, true, {20, 20}, true, ResultCode::kSuccess},
      {"bytes, said by the length", {kNoLimit, document.size() - 1}, true, {0, 0}, false,
       ResultCode::kDocumentTooLarge},
      {"bytes, found by reading", {kNoLimit, document.size() - 1}, false, {0, 0}, true,
       ResultCode::kDocumentTooLarge},
      {"bytes, exactly the limit", {kNoLimit, document.size()}, false, {0, 0}, true,
       ResultCode::kSuccess},
      {"bytes, enough for the preview", {kNoLimit, PreviewEnd(spec)}, false, {20, 20}, true,
       ResultCode::kSuccess},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    CountingSource source(document, c.known);
    PictureService service(source, c.limits);
    PictureChoice choice;
    ResultCode code = service.Choose(c.wanted, choice);
    if (c.paint) {
      ASSERT_EQ(code, ResultCode::kSuccess);
      std::vector<std::uint8_t> rows(std::size_t{choice.width} * choice.height * 3);
      code = service.Paint(choice, PixelRows{rows.data(), static_cast<std::ptrdiff_t>(choice.width) * 3,
                                             choice.width, choice.height, ChannelOrder::kBgr});
    }
    EXPECT_EQ(code, c.code);
    // An endless stream is not read far past the limit.
    const std::uint64_t limit = c.limits.maxDocumentBytes;
    // One byte beyond the limit is enough to know that a document is too long, so limit + 1 is the
    // furthest the source may stand. With a limit at or above the length, the document's end is
    // the bound.
    EXPECT_LE(source.position(), limit >= document.size() ? document.size() : limit + 1);
  }

  CountingSource failing(document, true);
  // The header's 18 bytes can still be read and the next read fails. ReadWhole must pass on the
  // source's own code and not call the document corrupt.
  failing.failAfter = 18;
  PictureService service(failing);
  DocumentHeader header;
  ASSERT_EQ(service.ReadHeader(header), ResultCode::kSuccess);
  ByteSpan whole;
  EXPECT_EQ(service.ReadWhole(whole), ResultCode::kFileReadError);

  // Memory for the document that can't be had is an answer, not an abort.
  const Bytes foreign(100, 'x');
  MemorySource memory(ByteSpan(foreign.data(), foreign.size()));
  PictureService refused(memory);
  // A hundred bytes that don't begin like a document get the same answer as an empty source in the
  // table of short documents.
  EXPECT_EQ(refused.ReadHeader(header), ResultCode::kNotSupported);
}

}  // namespace
}  // namespace oxlun

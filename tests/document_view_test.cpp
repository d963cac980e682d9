/*
 * Checks the parser that finds its way through a document: magic, header, preview block and layer
 * table. Walk chains GetHeader, GetLayerTable and WalkLayers, each needing what the one before it
 * filled in, and stops at the first code that is not success. The tests build a document from a
 * spec, at times change its bytes or cut it short, and compare offsets, entries and codes. Spans
 * in the entries point into the document's bytes, so a test that reads a stream must keep those
 * bytes alive.
 */
#include "document/document_view.h"

#include <gtest/gtest.h>

#include "builder/document_builder.h"
#include "tests/cases/bitmap.h"

namespace oxlun {
namespace {

using builder::Bytes;

// The view borrows the bytes and must not outlive them.
DocumentView ViewOf(const Bytes& bytes) { return DocumentView{ByteSpan(bytes.data(), bytes.size())}; }

using namespace std::literals;

// Taking a string_view keeps zero bytes inside the text, as long as the literal carries the sv
// suffix.
Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The prefix is the first four bytes and the full magic the first seven. The eighth byte is not
// compared, so 0xff or a missing byte there still passes, while fewer than four bytes match
// neither.
TEST(Magic, PrefixAndFullMagic) {
  struct Case {
    std::string_view bytes;
    bool prefix;
    bool full;
  } cases[] = {
      {"QUILDOC\x00"sv, true, true},
      {"QUILDOC\xff"sv, true, true},
      {"QUILDOC"sv, true, true},
      {"QUILDOX\x00"sv, true, false},  // differs only in the seventh byte
      {"QUILXOC\x00"sv, true, false},
      {"QUIXDOC\x00"sv, false, false},
      {"quildoc\x00"sv, false, false},
      {"QUILDO"sv, true, false},
      {"QUIL"sv, true, false},
      {"QUI"sv, false, false},
      {""sv, false, false},
  };
  for (const Case& c : cases) {
    Bytes bytes = Text(c.bytes);
    EXPECT_EQ(HasPrefix(ViewOf(bytes)), c.prefix) << c.bytes;
    EXPECT_EQ(HasFullMagic(ViewOf(bytes)), c.full) << c.bytes;
  }
}

builder::DocumentSpec ThreeLayers() {
  builder::DocumentSpec spec;
  spec.width = 3;
  spec.height = 2;
  spec.previewWidth = 2;
  spec.previewHeight = 2;
  spec.previewPixels = builder::NoiseBytes(16, 1);
  for (std::uint8_t i = 0; i < 3; ++i) {
    builder::LayerSpec layer;
    layer.opacity = static_cast<std::uint8_t>(40 + i);
    // 0xFE sets every bit but the lowest, so a reader that took any nonzero flags as visible would
    // be caught.
    layer.flags = i == 1 ? 0xFE : 0x01;  // the middle one hidden
    layer.pixels = builder::NoiseBytes(24, i);
    spec.layers.push_back(layer);
  }
  return spec;
}

struct Walked {
  ResultCode code;
  std::vector<LayerEntry> entries;
};

// Entries gathered before a failure stay in the result, so a caller can look at what was yielded
// ahead of a corrupt one. When the document is a temporary, only sizes and plain fields may be
// used afterwards.
Walked Walk(const Bytes& bytes) {
  Walked out{};
  DocumentView view = ViewOf(bytes);
  DocumentHeader header;
  LayerTable table;
  out.code = GetHeader(view, header);
  if (out.code == ResultCode::kSuccess) out.code = GetLayerTable(view, header, table);
  if (out.code == ResultCode::kSuccess) {
    out.code = WalkLayers(view, table, [&](const LayerEntry& e) {
      out.entries.push_back(e);
      return ResultCode::kSuccess;
    });
  }
  return out;
}

TEST(DocumentView, ReadsHeaderPreviewAndLayers) {
  builder::DocumentSpec spec = ThreeLayers();
  Bytes bytes = builder::BuildDocument(spec);
  DocumentView view = ViewOf(bytes);

  DocumentHeader header;
  ASSERT_EQ(GetHeader(view, header), ResultCode::kSuccess);
  EXPECT_EQ(header.width, 3u);
  EXPECT_EQ(header.height, 2u);
  EXPECT_EQ(header.layerCount, 3u);

  PreviewBlock preview;
  ASSERT_EQ(GetPreviewBlock(view, preview), ResultCode::kSuccess);
  EXPECT_EQ(preview.width, 2u);
  EXPECT_EQ(preview.height, 2u);
  EXPECT_EQ(preview.length, 16u);
  EXPECT_EQ(preview.pixelsOffset, 26u);  // N = 6: the preview block stands at 18

  Walked walked = Walk(bytes);
  ASSERT_EQ(walked.code, ResultCode::kSuccess);
  ASSERT_EQ(walked.entries.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const LayerEntry& e = walked.entries[i];
    EXPECT_EQ(e.opacity, 40 + i);
    // Only the middle layer was built with bit 0 clear.
    EXPECT_EQ(e.IsVisible(), i != 1);
    Bytes expected = builder::Compress(spec.layers[i].pixels);
    EXPECT_EQ(Bytes(e.stream.begin(), e.stream.end()), expected) << i;
  }
  // The last stream ends the document.
  EXPECT_EQ(walked.entries.back().stream.data() + walked.entries.back().stream.size(),
            bytes.data() + bytes.size());
}

// Flipping bit 0 of the byte an entry names gives the document built with
// that layer's visibility changed, whatever the record length and block sizes.
TEST(DocumentView, FlagsOffsetNamesTheLayersFlagsByte) {
  // 35 is the shortest record that still holds the flags, at byte 34 of the entry; 64 leaves room
  // behind them. The odd information length of 9 also shifts everything after it off even
  // addresses.
  for (std::uint32_t recordLength : {40u, 35u, 64u}) {
    builder::DocumentSpec spec = ThreeLayers();
    spec.infoLength = 9;
    for (builder::LayerSpec& layer : spec.layers) layer.recordLength = recordLength;
    const Bytes bytes = builder::BuildDocument(spec);
    Walked walked = Walk(bytes);
    ASSERT_EQ(walked.code, ResultCode::kSuccess);
    ASSERT_EQ(walked.entries.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      Bytes flipped = bytes;
      // The checked at() turns an offset outside the document into an exception instead of a stray
      // write.
      flipped.at(walked.entries[i].flagsOffset) ^= 1;
      builder::DocumentSpec toggled = spec;
      toggled.layers[i].flags ^= 1;
      EXPECT_EQ(flipped, builder::BuildDocument(toggled)) << "record " << recordLength << " layer " << i;
    }
  }
}

// Only the first six bytes of the block are used, but the preview has to be looked for after all N
// of them: 12 + 1000 + 8 = 1020.
TEST(DocumentView, LongInformationBlockIsSkippedWhole) {
  builder::DocumentSpec spec = ThreeLayers();
  spec.infoLength = 1000;
  Bytes bytes = builder::BuildDocument(spec);
  PreviewBlock preview;
  ASSERT_EQ(GetPreviewBlock(ViewOf(bytes), preview), ResultCode::kSuccess);
  EXPECT_EQ(preview.pixelsOffset, 12u + 1000u + 8u);
  EXPECT_EQ(Walk(bytes).entries.size(), 3u);
}

TEST(DocumentView, EmptyTableStillNeedsItsRecordLength) {
  builder::DocumentSpec spec = ThreeLayers();
  spec.layers.clear();
  Bytes bytes = builder::BuildDocument(spec);
  Walked walked = Walk(bytes);
  EXPECT_EQ(walked.code, ResultCode::kSuccess);
  EXPECT_TRUE(walked.entries.empty());
  // Without layers the four bytes of L end the document, so dropping one leaves three, and a count
  // of zero does not excuse that.
  bytes.pop_back();  // L cut short
  EXPECT_EQ(Walk(bytes).code, ResultCode::kCorruptData);
}

TEST(DocumentView, HiddenLayerWithDamagedStreamWalksOn) {
  builder::DocumentSpec spec = ThreeLayers();
  // The walk steps over a stream by its stored length and does not inflate it. The third layer's
  // opacity of 42 shows that it landed on the right byte.
  spec.layers[1].stream = builder::NoiseBytes(57, 9);
  Walked walked = Walk(builder::BuildDocument(spec));
  ASSERT_EQ(walked.code, ResultCode::kSuccess);
  ASSERT_EQ(walked.entries.size(), 3u);
  EXPECT_EQ(walked.entries[1].stream.size(), 57u);
  EXPECT_EQ(walked.entries[2].opacity, 42);
}

TEST(DocumentView, ShortRecordsAreReadAsStored) {
  // L need not reach the opacity and flags: they are read where they stand.
  builder::DocumentSpec spec = ThreeLayers();
  spec.layers.resize(1);
  spec.layers[0].recordLength = 0;
  spec.layers[0].stream = Bytes(40, 0x11);  // bytes 33 and 34 of the entry fall in here
  // With no record bytes, the stream starts at byte 4 of the entry, after its length, so bytes 33
  // and 34 are stream bytes 29 and 30. Both hold 0x11.
  Walked walked = Walk(builder::BuildDocument(spec));
  ASSERT_EQ(walked.code, ResultCode::kSuccess);
  EXPECT_EQ(walked.entries[0].opacity, 0x11);
  EXPECT_EQ(walked.entries[0].stream.size(), 40u);
}

// Lengths that run past the end, including ones that would wrap a 32-bit offset
// back into the document, are corrupt data.
TEST(DocumentView, LengthsPastTheEndAreCorrupt) {
  const Bytes good = builder::BuildDocument(ThreeLayers());
  // Offsets in the ThreeLayers document: N at 8, then 6 information bytes from 12. The preview
  // block at 18 has M at 22 and its 16 pixel bytes at 26, which puts L at 42, the first entry at
  // 46 and its Z, after a 40-byte record, at 86. A change to ThreeLayers moves these. As an
  // example of wrapping, 12 + 0xFFFFFFF4 is 0 in 32 bits.
  const std::size_t nAt = 8;
  const std::size_t mAt = 12 + 6 + 4;
  const std::size_t lAt = 26 + 16;
  const std::size_t firstZAt = lAt + 4 + 40;
  struct Case {
    const char* name;
    std::size_t at;
    std::uint32_t value;
  } cases[] = {
      {"N wraps to the first byte", nAt, 0xFFFFFFF4u},
      {"N past the end", nAt, static_cast<std::uint32_t>(good.size())},
      {"M wraps", mAt, 0xFFFFFFFFu},
      {"M past the end", mAt, static_cast<std::uint32_t>(good.size())},
      {"L wraps to the first entry", lAt, 0xFFFFFFFCu},
      {"L past the end", lAt, static_cast<std::uint32_t>(good.size())},
      {"Z wraps to the next entry", firstZAt, 0xFFFFFFFFu},
      {"Z one byte too long", firstZAt, 0},  // filled in below
  };
  // The stream starts right after Z, so this is everything left in the document plus one byte. The
  // index 7 has to follow the row if rows are added or moved.
  cases[7].value = static_cast<std::uint32_t>(good.size() - (firstZAt + 4) + 1);
  for (const Case& c : cases) {
    Bytes bytes = good;
    cases::PutU32(bytes, c.at, c.value);
    EXPECT_EQ(Walk(bytes).code, ResultCode::kCorruptData) << c.name;
  }
}

TEST(DocumentView, LayerCountBeyondTheTableIsCorrupt) {
  builder::DocumentSpec spec = ThreeLayers();
  // The header claims a fourth entry where the document has already ended.
  spec.layerCount = 4;
  EXPECT_EQ(Walk(builder::BuildDocument(spec)).code, ResultCode::kCorruptData);
}

// Every truncation of a document is refused somewhere along the walk, and no
// span it yields reaches past the bytes it was given.
TEST(DocumentView, EveryTruncationIsRefused) {
  const Bytes good = builder::BuildDocument(ThreeLayers());
  for (std::size_t size = 0; size < good.size(); ++size) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    Walked walked = Walk(cut);
    EXPECT_EQ(walked.code, ResultCode::kCorruptData) << size;
    // Layers that end before the cut are still yielded, so their spans are checked although the
    // walk as a whole fails.
    for (const LayerEntry& e : walked.entries) {
      EXPECT_LE(e.stream.data() + e.stream.size(), cut.data() + cut.size());
    }
  }
}

TEST(DocumentView, PictureSizeNeedsOnlyWidthAndHeight) {
  // These are 15 bytes: the seven letters, five zeros, then the width 5 and the low byte of the
  // height 6. N is zero here, yet the size can be read at 16 bytes; the layer count would need 18.
  Bytes bytes = Text("QUILDOC\0\0\0\0\0\x05\x00\x06"sv);
  bytes.resize(15);
  PictureSize size;
  EXPECT_EQ(GetPictureSize(ViewOf(bytes), size), ResultCode::kCorruptData);
  bytes.push_back(0);
  ASSERT_EQ(GetPictureSize(ViewOf(bytes), size), ResultCode::kSuccess);
  EXPECT_EQ(size.width, 5u);
  EXPECT_EQ(size.height, 6u);
  DocumentHeader header;
  EXPECT_EQ(GetHeader(ViewOf(bytes), header), ResultCode::kCorruptData);  // no layer count
}

}  // namespace
}  // namespace oxlun

/*
 * Checks the functions that read a document into memory the caller owns: compositing, copying the
 * preview, listing layers and reading one layer's pixels. Results are held against the GetPicture
 * and GetPreview exports or against a reference picture. To compare them, CallerRows supplies rows
 * in a chosen channel order, stride and direction, and AsBitmapRows turns the outcome into the
 * exports' form. Gaps and alpha get a check of their own, as that conversion drops them. Armed
 * faults show whether a call got as far as asking for its scratch buffer.
 */
#include "document/face.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "document/blend.h"
#include "platform/fault_seam.h"
#include "plugin/exports.h"
#include "tests/cases/picture_cases.h"
#include "tests/cases/preview_cases.h"
#include "tests/host_slots.h"

namespace oxlun {
namespace {

using builder::Bytes;

// Borrows the bytes. A span over a temporary holds only until the end of the full expression,
// which is enough for a call made in place.
ByteSpan Span(const Bytes& bytes) { return ByteSpan(bytes.data(), bytes.size()); }

// Rows in a heap block of exactly their size, so that a read or write past
// the last row in memory is caught by the sanitizers and valgrind; the bytes
// between rows start as a marker that must survive.
constexpr std::uint8_t kGap = 0x5A;

// Owns the block that PixelRows from rows() points into, so it has to outlive every use of them.
struct CallerRows {
  std::uint32_t width, height;
  ChannelOrder order;
  std::size_t stride;  // bytes a row occupies, at least width × bpp
  bool bottomUp;
  std::unique_ptr<std::uint8_t[]> block;
  std::size_t size;

  // For 3 × 2 BGR pixels with 5 extra bytes, the stride is 14 and the size 14 + 9 = 23. Height 0
  // is handled apart because h - 1 would wrap to a huge row count.
  CallerRows(std::uint32_t w, std::uint32_t h, ChannelOrder o, std::size_t extra, bool up)
      : width(w), height(h), order(o), stride(w * BytesPerPixel(o) + extra), bottomUp(up) {
    // The last row in memory ends with its pixels: nothing after it.
    size = h == 0 ? 0 : stride * (h - 1) + std::size_t{w} * BytesPerPixel(o);
    // An empty picture still gets one byte, so top is not null, but size stays 0 and nothing is
    // compared.
    block.reset(new std::uint8_t[size == 0 ? 1 : size]);
    // Pixels get the marker too, not just the gaps, which lets a test tell rows that were never
    // written.
    std::memset(block.get(), kGap, size);
  }

  // top is the first displayed row, wherever it lies in memory, and the stride leads to the next
  // one down. In the 23-byte example, bottom-up rows start at byte 14 and step by -14. The stride
  // is made signed before it is negated, since an unsigned one would wrap.
  PixelRows rows() const {
    std::uint8_t* top = block.get();
    std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride);
    if (bottomUp) {
      top += stride * (height == 0 ? 0 : height - 1);
      step = -step;
    }
    return PixelRows{top, step, width, height, order};
  }

  // Displayed row y, as it would read in the export's BGR.
  const std::uint8_t* Row(std::uint32_t y) const {
    // The same mapping as rows(), worked out by index: of five bottom-up rows, displayed row 0 is
    // memory row 4.
    const std::uint32_t memory = bottomUp ? height - 1 - y : y;
    return block.get() + std::size_t{memory} * stride;
  }
};

// The exports' bottom-up padded BGR rows, from the caller's rows.
Bytes AsBitmapRows(const CallerRows& c) {
  const std::size_t bpp = BytesPerPixel(c.order);
  const bool swap = c.order == ChannelOrder::kRgb || c.order == ChannelOrder::kRgba;
  // Padding bytes are never written below and stay 0xFF. Whole rows are compared, so the exports'
  // padding must be 0xFF as well.
  Bytes out(cases::Stride(c.width) * c.height, 0xFF);
  for (std::uint32_t y = 0; y < c.height; ++y) {
    const std::uint8_t* in = c.Row(y);
    // Displayed row 0 goes last, as bitmap rows run from the bottom. The input steps by three or
    // four bytes and the output by three, which leaves the alpha out.
    std::uint8_t* o = out.data() + std::size_t{c.height - 1 - y} * cases::Stride(c.width);
    for (std::uint32_t x = 0; x < c.width; ++x, in += bpp, o += 3) {
      o[0] = swap ? in[2] : in[0];
      o[1] = in[1];
      o[2] = swap ? in[0] : in[2];
    }
  }
  return out;
}

// The gaps between rows, and a four-byte pixel's alpha, as they must be.
void ExpectGapsAndAlpha(const CallerRows& c) {
  const std::size_t bpp = BytesPerPixel(c.order);
  for (std::uint32_t y = 0; y < c.height; ++y) {
    const std::uint8_t* row = c.Row(y);
    if (bpp == 4) {
      for (std::uint32_t x = 0; x < c.width; ++x) ASSERT_EQ(row[x * 4 + 3], 0xFF) << x << "," << y;
    }
    const std::uint32_t memory = c.bottomUp ? c.height - 1 - y : y;
    // The block ends with the pixels of the last row in memory, so looking for a gap there would
    // read past it. Its alpha has been checked by now.
    if (memory + 1 == c.height) continue;
    for (std::size_t i = c.width * bpp; i < c.stride; ++i) ASSERT_EQ(row[i], kGap) << y;
  }
}

// The face's code for a document the export refuses with 3 for its prefix.
std::int32_t FaceCode(const cases::PictureCase& c) {
  // The match is by name: if the table's case is renamed, the export's 3 is expected here again
  // and the comparison fails.
  if (c.name == "wrong prefix") return ToInt(ResultCode::kNotSupported);
  return c.code;
}

// Each document goes to the export first and then to Composite with no limits and no switches. The
// codes must agree, apart from the one FaceCode translates, and where the export hands over
// blocks, partial pictures included, so must the pixels.
TEST(Composite, GivesTheExportsPictureForEveryDocumentInTheTables) {
  for (const cases::PictureCase& c : cases::PictureCases()) {
    // In BGR such rows would take 65535² × 3 = 12,884,508,675 bytes.
    if (c.name == "65535 x 65535") continue;  // no caller has such rows; the limits case below
    SCOPED_TRACE(c.name);
    testing::HostSlots slots;
    const std::int32_t exported =
        GetPicture(reinterpret_cast<const char*>(c.document.data()),
                   static_cast<OxlunLength>(c.document.size()), 1, &slots.info, &slots.bits, nullptr, 0);
    ASSERT_EQ(exported, c.code);
    DocumentHeader header;  // refused documents still have rows of the size they claim
    // The code is ignored here because Composite has to refuse the same document by itself just
    // below.
    ReadHeader(Span(c.document), header);
    CallerRows rows(header.width, header.height, ChannelOrder::kBgr, 0, false);
    const ResultCode code = Composite(Span(c.document), Limits{}, {}, rows.rows());
    EXPECT_EQ(ToInt(code), FaceCode(c));
    if (!c.handles) continue;
    const auto* bits = static_cast<const std::uint8_t*>(slots.bits);
    const Bytes exportedRows(bits, bits + cases::Stride(c.width) * c.height);
    EXPECT_EQ(AsBitmapRows(rows), exportedRows);
  }
}

TEST(Composite, EveryOrderAndLayoutGivesThePixelsOfTheOthers) {
  // Widths that end rows in every way the blend's vector steps can; a
  // stream that stops partway, so some rows are blended and some not.
  for (std::uint16_t width : {1, 2, 3, 4, 5, 7, 8, 9, 11, 16, 17, 33}) {
    builder::DocumentSpec spec = cases::NoiseLayers(width, 5, width);
    // This keeps width × 10 bytes, two and a half of the five stored rows; for width 4 that is 10
    // of 20 pixels. A stream that ends properly but early is not damage, so success is still
    // expected.
    spec.layers[2].pixels.resize(std::size_t{width} * 5 * 4 / 2);
    const Bytes document = builder::BuildDocument(spec);
    const Bytes expected = cases::ReferencePicture(spec, SIZE_MAX);
    for (ChannelOrder order :
         {ChannelOrder::kBgr, ChannelOrder::kRgb, ChannelOrder::kBgra, ChannelOrder::kRgba}) {
      // An extra of 0 puts the rows back to back; 5 leaves gaps that a blend writing past a row's
      // pixels would spoil.
      for (std::size_t extra : {std::size_t{0}, std::size_t{5}}) {
        for (bool bottomUp : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "width " << width << " order "
                                            << static_cast<int>(order) << " extra " << extra
                                            << (bottomUp ? " bottom-up" : " top-down"));
          CallerRows rows(width, 5, order, extra, bottomUp);
          ASSERT_EQ(Composite(Span(document), Limits{}, {}, rows.rows()), ResultCode::kSuccess);
          EXPECT_EQ(AsBitmapRows(rows), expected);
          ExpectGapsAndAlpha(rows);
        }
      }
    }
  }
}

TEST(Composite, EveryBlendPathStopsAtTheLastRowInMemory) {
  // A row that ends the caller's memory is blended without reading past it,
  // on each path; the sanitizers watch the exact block.
  for (BlendPath path : {BlendPath::kScalar, BlendPath::kSse2, BlendPath::kAvx2, BlendPath::kSimd128}) {
    // A path this machine cannot run is passed over, so how much is tested depends on where the
    // test runs.
    if (!IsBlendPathAvailable(path)) continue;
    for (std::uint32_t width = 1; width <= 40; ++width) {
      SCOPED_TRACE(::testing::Message() << BlendPathName(path) << " width " << width);
      // The layer has 16 bytes of room after its pixels, as a scratch buffer does, so only the
      // destination is tight.
      const Bytes scratch = builder::NoiseBytes(std::size_t{width} * 4 + 16, width);
      const std::size_t bytes = std::size_t{width} * 3;
      std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes]);
      // The scalar path writes the expected row into a roomier buffer. Both destinations start as
      // 0x77, because blending mixes with what is already there, and just the first width × 3
      // bytes are compared.
      Bytes padded(cases::Stride(width) + 4, 0x77);
      std::memset(exact.get(), 0x77, bytes);
      BlendLayerWith(path, scratch.data(), BlendRows{exact.get(), 0, 0}, width, 1, 100);
      BlendLayerWith(BlendPath::kScalar, scratch.data(), padded.data(), width, 1, 100);
      EXPECT_EQ(Bytes(exact.get(), exact.get() + bytes), Bytes(padded.begin(), padded.begin() + bytes));
    }
  }
}

// The list may be shorter or longer than the layer table. Layers without a switch keep their
// stored visibility, as the third does under "show the hidden one", and switches past the last
// layer have no effect.
TEST(Composite, SwitchedLayersGiveTheDocumentBuiltWithThoseFlags) {
  builder::DocumentSpec spec = cases::NoiseLayers(13, 6, 21);
  spec.layers[1].flags = 0;
  const Bytes document = builder::BuildDocument(spec);
  struct Case {
    const char* name;
    std::vector<LayerSwitch> switches;
    std::vector<std::uint8_t> flags;  // what the document would have to say
  } table[] = {
      {"none", {}, {1, 0, 1}},
      {"show the hidden one", {LayerSwitch::kAsStored, LayerSwitch::kShown}, {1, 1, 1}},
      {"hide the lowest", {LayerSwitch::kHidden}, {0, 0, 1}},
      {"hide all", {LayerSwitch::kHidden, LayerSwitch::kHidden, LayerSwitch::kHidden}, {0, 0, 0}},
      {"more switches than layers",
       {LayerSwitch::kAsStored, LayerSwitch::kAsStored, LayerSwitch::kHidden, LayerSwitch::kShown},
       {1, 0, 0}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    builder::DocumentSpec switched = spec;
    // Each row of the table gives one flag per layer, so the expected picture comes from a spec
    // with the switches already applied.
    for (std::size_t i = 0; i < c.flags.size(); ++i) switched.layers[i].flags = c.flags[i];
    CallerRows rows(13, 6, ChannelOrder::kRgb, 0, false);
    ASSERT_EQ(Composite(Span(document), Limits{}, c.switches, rows.rows()), ResultCode::kSuccess);
    EXPECT_EQ(AsBitmapRows(rows), cases::ReferencePicture(switched, SIZE_MAX));
  }
  // A hidden layer with a damaged stream fails the composite once shown.
  builder::DocumentSpec damaged = spec;
  damaged.layers[1].stream = builder::NoiseBytes(40, 2);
  const Bytes damagedDocument = builder::BuildDocument(damaged);
  CallerRows rows(13, 6, ChannelOrder::kRgb, 0, false);
  // The damaged layer is hidden, so its stream is not inflated and cannot fail the call.
  EXPECT_EQ(Composite(Span(damagedDocument), Limits{}, {}, rows.rows()), ResultCode::kSuccess);
  const LayerSwitch show[] = {LayerSwitch::kAsStored, LayerSwitch::kShown};
  EXPECT_EQ(Composite(Span(damagedDocument), Limits{}, show, rows.rows()), ResultCode::kCorruptData);
  // These rows still held the full picture from the call before. Matching the base layer alone
  // shows that Composite starts afresh and keeps nothing of what was there.
  EXPECT_EQ(AsBitmapRows(rows), cases::ReferencePicture(damaged, 1));
}

TEST(Composite, RefusesBeforeAllocatingAnything) {
  const builder::DocumentSpec spec = cases::NoiseLayers(20, 10, 3);
  const Bytes document = builder::BuildDocument(spec);
  CallerRows good(20, 10, ChannelOrder::kRgb, 0, false);
  CallerRows wrongSize(20, 9, ChannelOrder::kRgb, 0, false);
  // narrow and noPixels copy only the description of good's rows; all three refer to the same
  // block.
  PixelRows narrow = good.rows();
  narrow.stride = 59;  // less than a row's 60 bytes
  PixelRows noPixels = good.rows();
  noPixels.top = nullptr;
  struct Case {
    const char* name;
    Limits limits;
    PixelRows rows;
    ResultCode code;
  } table[] = {
      {"within the limits", Limits{200, document.size()}, good.rows(), ResultCode::kSuccess},
      {"one pixel over", Limits{199, kNoLimit}, good.rows(), ResultCode::kPictureTooLarge},
      {"one byte over", Limits{kNoLimit, document.size() - 1}, good.rows(),
       ResultCode::kDocumentTooLarge},
      {"rows of another size", Limits{}, wrongSize.rows(), ResultCode::kInvalidArgument},
      {"rows narrower than the picture", Limits{}, narrow, ResultCode::kInvalidArgument},
      {"no rows", Limits{}, noPixels, ResultCode::kInvalidArgument},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // A scratch buffer asked for would fail, and say so with 4.
    platform::ArmFault(platform::Fault::kScratchBuffer, 1);
    const ResultCode code = Composite(Span(document), c.limits, {}, c.rows);
    platform::DisarmFaults();
    // Success turns into out of memory: the call passed every check and reached the armed scratch
    // buffer. A refusal must keep its own code, which shows that nothing had been requested yet.
    EXPECT_EQ(code, c.code == ResultCode::kSuccess ? ResultCode::kOutOfMemory : c.code);
  }
  // 65535 × 65535 claimed by a few bytes: refused by a limit, not by trying.
  builder::DocumentSpec huge;
  huge.width = huge.height = 65535;
  // The empty PixelRows would be refused as an invalid argument, so the expected code also shows
  // that the pixel limit is checked first. 65535² is 4,294,836,225 pixels, far over 178,000,000.
  EXPECT_EQ(Composite(Span(builder::BuildDocument(huge)), Limits{178'000'000, kNoLimit}, {},
                      PixelRows{}),
            ResultCode::kPictureTooLarge);
}

// Rows are first written once the table has been found and the scratch buffer allocated. From then
// on they are a picture, even if the first layer fails.
TEST(Composite, LeavesTheRowsAsTheyWereUntilTheFirstLayer) {
  // A caller that shows a partial picture tells one from untouched rows.
  const Bytes document = builder::BuildDocument(cases::NoiseLayers(6, 4, 2));
  builder::DocumentSpec damagedSpec = cases::NoiseLayers(6, 4, 2);
  damagedSpec.layers[0].stream = builder::NoiseBytes(40, 3);
  const Bytes damaged = builder::BuildDocument(damagedSpec);
  // 18 bytes hold the whole header, up to and including the layer count; 17 cut that count in
  // half.
  const Bytes tableCut(document.begin(), document.begin() + 18);
  const Bytes headerCut(document.begin(), document.begin() + 17);
  struct Case {
    const char* name;
    // A reference, so the documents above have to live as long as the table.
    const Bytes& document;
    bool scratchFails;
    ResultCode code;
    bool painted;
  } table[] = {
      {"cut before the layer table", tableCut, false, ResultCode::kCorruptData, false},
      {"cut in the header", headerCut, false, ResultCode::kCorruptData, false},
      {"no scratch buffer", document, true, ResultCode::kOutOfMemory, false},
      {"the first layer damaged", damaged, false, ResultCode::kCorruptData, true},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    CallerRows rows(6, 4, ChannelOrder::kRgba, 0, false);
    if (c.scratchFails) platform::ArmFault(platform::Fault::kScratchBuffer, 1);
    const ResultCode code = Composite(Span(c.document), Limits{}, {}, rows.rows());
    platform::DisarmFaults();
    EXPECT_EQ(code, c.code);
    const Bytes untouched(rows.size, kGap);
    if (c.painted) {
      // Every alpha byte must now be 0xFF, which the 0x5A marker is not, so this tells painted
      // rows from untouched ones.
      ExpectGapsAndAlpha(rows);
    } else {
      EXPECT_EQ(Bytes(rows.block.get(), rows.block.get() + rows.size), untouched);
    }
  }
}

TEST(ReadHeader, AndMeasurePartTellHowFarToRead) {
  builder::DocumentSpec spec = cases::NoiseLayers(7, 3, 1);
  spec.infoLength = 10;
  spec.previewWidth = 3;
  spec.previewHeight = 2;
  spec.previewPixels = builder::NoiseBytes(3 * 2 * 4, 4);
  const Bytes document = builder::BuildDocument(spec);
  // Magic and N take 12 bytes, the information block 10, the preview's own fields 8 and its pixels
  // 24: 54 in all.
  const std::uint64_t previewEnd = 12 + 10 + 8 + 3 * 2 * 4;

  // Asked again with what it said, each time, until the answer stands.
  auto measure = [&](DocumentPart part) {
    std::uint64_t known = 0, needed = 0;
    for (int steps = 0; steps < 5; ++steps) {
      // Only the bytes asked for so far are handed over, as when a file is read piece by piece.
      // The loop ends when the answer no longer exceeds what is known, and five rounds are plenty
      // for these parts.
      EXPECT_EQ(MeasurePart(ByteSpan(document.data(), known), part, needed), ResultCode::kSuccess);
      if (needed <= known) return known;
      known = needed;
    }
    ADD_FAILURE() << "no answer";
    return known;
  };
  // The header part ends after the layer count, at 18, although this information block runs on to
  // 22.
  EXPECT_EQ(measure(DocumentPart::kHeader), 18u);
  EXPECT_EQ(measure(DocumentPart::kPreview), previewEnd);

  // What was measured is enough for the answer.
  const ByteSpan head(document.data(), 18);
  DocumentHeader header;
  ASSERT_EQ(ReadHeader(head, header), ResultCode::kSuccess);
  EXPECT_EQ(header.width, 7u);
  EXPECT_EQ(header.height, 3u);
  EXPECT_EQ(header.layerCount, 3u);
  EXPECT_EQ(ReadHeader(ByteSpan(document.data(), 17), header), ResultCode::kCorruptData);

  const ByteSpan upToPreview(document.data(), previewEnd);
  PictureSize size;
  ASSERT_EQ(ReadPreviewSize(upToPreview, size), ResultCode::kSuccess);
  EXPECT_EQ(size.width, 3u);
  CallerRows preview(3, 2, ChannelOrder::kRgba, 0, false);
  ASSERT_EQ(CopyPreviewInto(upToPreview, preview.rows()), ResultCode::kSuccess);
  // The size fields stand at the start of the preview block, yet the size is refused while even
  // the last pixel byte is missing. A size that can be read therefore means the pixels are there.
  EXPECT_EQ(ReadPreviewSize(ByteSpan(document.data(), previewEnd - 1), size),
            ResultCode::kCorruptData);

  Bytes foreign = document;
  // The second byte belongs to the four-byte prefix, so this is another kind of file rather than a
  // damaged document.
  foreign[1] = 'X';
  std::uint64_t needed = 0;
  EXPECT_EQ(MeasurePart(Span(foreign), DocumentPart::kPreview, needed), ResultCode::kNotSupported);
  EXPECT_EQ(ReadHeader(Span(foreign), header), ResultCode::kNotSupported);

  // Without a preview the part ends with the preview block's own fields.
  spec.previewPixels.clear();
  spec.previewWidth = spec.previewHeight = 0;
  const Bytes bare = builder::BuildDocument(spec);
  ASSERT_EQ(MeasurePart(Span(bare), DocumentPart::kPreview, needed), ResultCode::kSuccess);
  EXPECT_EQ(needed, 12u + 10 + 8);
  // A document without a preview gives the same code as a foreign file, so that code alone does
  // not tell the two apart.
  EXPECT_EQ(ReadPreviewSize(Span(bare), size), ResultCode::kNotSupported);
}

TEST(CopyPreviewInto, GivesTheExportsPreviewInEveryOrder) {
  for (const cases::PreviewCase& c : cases::PreviewCases()) {
    SCOPED_TRACE(c.name);
    testing::HostSlots slots;
    const std::int32_t exported =
        GetPreview(reinterpret_cast<const char*>(c.document.data()),
                   static_cast<OxlunLength>(c.document.size()), 1, &slots.info, &slots.bits, nullptr, 0);
    ASSERT_EQ(exported, c.code);
    PictureSize size;
    const ResultCode sized = ReadPreviewSize(Span(c.document), size);
    if (exported != 0) {
      // The codes need not be equal, as the export and these functions differ on a wrong prefix;
      // what matters is that both refuse.
      EXPECT_NE(sized, ResultCode::kSuccess);
      continue;
    }
    ASSERT_EQ(sized, ResultCode::kSuccess);
    const auto* bits = static_cast<const std::uint8_t*>(slots.bits);
    const Bytes exportedRows(bits, bits + cases::Stride(size.width) * size.height);
    for (ChannelOrder order : {ChannelOrder::kBgr, ChannelOrder::kRgba}) {
      for (bool bottomUp : {false, true}) {
        // Three extra bytes a row make gaps that ExpectGapsAndAlpha can check.
        CallerRows rows(size.width, size.height, order, 3, bottomUp);
        ASSERT_EQ(CopyPreviewInto(Span(c.document), rows.rows()), ResultCode::kSuccess);
        EXPECT_EQ(AsBitmapRows(rows), exportedRows);
        ExpectGapsAndAlpha(rows);
      }
    }
  }
}

TEST(ReadLayers, ListsTheTableAndKeepsWhatPrecedesDamage) {
  builder::DocumentSpec spec = cases::NoiseLayers(5, 4, 8);
  // Bit 0 is clear and all the others are set, so the layer counts as hidden.
  spec.layers[1].flags = 0xFE;
  spec.layers[2].opacity = 200;
  Bytes document = builder::BuildDocument(spec);
  LayerInfo layers[3];
  std::uint32_t count = 0;
  ASSERT_EQ(ReadLayers(Span(document), layers, count), ResultCode::kSuccess);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(layers[0].number, 1u);
  EXPECT_TRUE(layers[0].visible);
  EXPECT_FALSE(layers[1].visible);
  EXPECT_EQ(layers[2].opacity, 200);
  EXPECT_EQ(layers[2].compressedBytes, builder::Compress(spec.layers[2].pixels).size());
  // 128 stands for full opacity, so a stored 200 gives 1.5625; the fraction is not held to 1.
  EXPECT_DOUBLE_EQ(OpacityFraction(layers[2].opacity), 200 / 128.0);

  // Fewer slots than layers: the count still says how many there are.
  ASSERT_EQ(ReadLayers(Span(document), std::span<LayerInfo>(layers, 1), count), ResultCode::kSuccess);
  EXPECT_EQ(count, 3u);

  // This cuts into the last stream. The count then covers just the two layers that are complete,
  // unlike the call with too few slots, where it covers the whole table.
  document.resize(document.size() - 3);
  EXPECT_EQ(ReadLayers(Span(document), layers, count), ResultCode::kCorruptData);
  EXPECT_EQ(count, 2u);
}

TEST(ReadLayerPixels, GivesEachLayerTopDownInTheOrderAndAlphaAskedFor) {
  builder::DocumentSpec spec = cases::NoiseLayers(6, 5, 30);
  spec.layers[1].opacity = 200;
  // 40 bytes are 10 pixels: the bottom row of six and the first four of the row above it.
  spec.layers[2].pixels.resize(6 * 5 * 4 / 3);  // a short stream: the rest transparent
  const Bytes document = builder::BuildDocument(spec);
  std::size_t bytes = 0;
  ASSERT_TRUE(LayerBufferBytes(6, 5, bytes));
  ASSERT_EQ(bytes, 6u * 5 * 4 + 16);

  for (std::uint32_t index = 0; index < 3; ++index) {
    Bytes stored = spec.layers[index].pixels;
    // Zeros fill the missing 80 bytes, so those pixels are expected with zero colour and zero
    // alpha.
    stored.resize(6 * 5 * 4, 0);
    const std::uint8_t opacity = spec.layers[index].opacity;
    for (ChannelOrder order : {ChannelOrder::kBgra, ChannelOrder::kRgba}) {
      for (AlphaRule rule : {AlphaRule::kAsStored, AlphaRule::kOpacityFolded}) {
        SCOPED_TRACE(::testing::Message() << "layer " << index << " order " << static_cast<int>(order)
                                          << " rule " << static_cast<int>(rule));
        // Whatever the buffer held before must not show through.
        Bytes buffer(bytes, 0xC3);
        ASSERT_EQ(ReadLayerPixels(Span(document), index, rule, order, buffer), ResultCode::kSuccess);
        for (std::uint32_t y = 0; y < 5; ++y) {
          for (std::uint32_t x = 0; x < 6; ++x) {
            // Stored rows run bottom up and the output top down: displayed row 0 is stored row 4,
            // which starts at byte 96.
            const std::uint8_t* s = &stored[(std::size_t{4 - y} * 6 + x) * 4];  // bottom row first
            const std::uint8_t* o = &buffer[(std::size_t{y} * 6 + x) * 4];
            const bool rgba = order == ChannelOrder::kRgba;
            // Folding multiplies by opacity / 128, rounds down and stops at 255. With opacity 200,
            // a stored alpha of 100 becomes 156, while 255 would come to 398 and is cut to 255.
            const unsigned alpha = rule == AlphaRule::kAsStored
                                       ? s[3]
                                       : std::min(255u, unsigned{s[3]} * opacity / 128);
            ASSERT_EQ(o[0], rgba ? s[2] : s[0]);
            ASSERT_EQ(o[1], s[1]);
            ASSERT_EQ(o[2], rgba ? s[0] : s[2]);
            ASSERT_EQ(o[3], alpha);
          }
        }
      }
    }
  }

  // A listed layer read where its entry stands gives what its index gives.
  LayerInfo listed[3];
  std::uint32_t count = 0;
  ASSERT_EQ(ReadLayers(Span(document), listed, count), ResultCode::kSuccess);
  for (const LayerInfo& layer : listed) {
    Bytes byIndex(bytes), byEntry(bytes);
    // Layer numbers start at 1 and indexes at 0.
    ASSERT_EQ(ReadLayerPixels(Span(document), layer.number - 1, AlphaRule::kOpacityFolded,
                              ChannelOrder::kRgba, byIndex),
              ResultCode::kSuccess);
    ASSERT_EQ(ReadLayerPixels(Span(document), layer, AlphaRule::kOpacityFolded, ChannelOrder::kRgba,
                              byEntry),
              ResultCode::kSuccess);
    EXPECT_EQ(byEntry, byIndex);
  }
  LayerInfo stray = listed[2];
  // The number is still valid here, so the refusal comes from the offset. It counts as corrupt
  // data because the entry would run past the document.
  stray.entryOffset = document.size() - 2;  // no entry fits there
  Bytes strayBuffer(bytes);
  EXPECT_EQ(ReadLayerPixels(Span(document), stray, AlphaRule::kAsStored, ChannelOrder::kRgba, strayBuffer),
            ResultCode::kCorruptData);
  // The offset is still wrong, but a number past the three layers decides the code.
  stray.number = 4;
  EXPECT_EQ(ReadLayerPixels(Span(document), stray, AlphaRule::kAsStored, ChannelOrder::kRgba, strayBuffer),
            ResultCode::kInvalidArgument);

  Bytes buffer(bytes);
  Bytes damaged = document;
  // The last layer's stream ends the document, so this byte lies inside it. The table stays
  // readable, and the failure shows only when layer 2 is inflated.
  damaged[damaged.size() - 8] ^= 0xFF;
  struct Case {
    const char* name;
    const Bytes* document;
    std::uint32_t index;
    ChannelOrder order;
    std::size_t size;
    ResultCode code;
  } table[] = {
      {"past the table", &document, 3, ChannelOrder::kRgba, bytes, ResultCode::kInvalidArgument},
      {"three-byte order", &document, 0, ChannelOrder::kRgb, bytes, ResultCode::kInvalidArgument},
      {"buffer without the room", &document, 0, ChannelOrder::kRgba, bytes - 1,
       ResultCode::kInvalidArgument},
      {"damaged stream", &damaged, 2, ChannelOrder::kRgba, bytes, ResultCode::kCorruptData},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadLayerPixels(Span(*c.document), c.index, AlphaRule::kAsStored, c.order,
                              std::span<std::uint8_t>(buffer.data(), c.size)),
              c.code);
  }
}

}  // namespace
}  // namespace oxlun

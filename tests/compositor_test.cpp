/*
 * Checks GetPicture, and the CompositePicture worker under it, against pictures worked out from
 * the document's description. A GetPicture test calls through a Picture whose two slots start as
 * markers, then compares the code and what became of each slot: still the marker, null, or a
 * block. Where a failure is wanted, the fault seam is armed just before the call and disarmed just
 * after, because an armed countdown keeps running from one call to the next.
 */
#include "document/compositor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/fault_seam.h"
#include "plugin/exports.h"
#include "tests/cases/picture_cases.h"
#include "tests/host_slots.h"
#include "tests/test_files.h"

namespace oxlun {
namespace {

using builder::Bytes;

const OxlunHandle kInfoBefore = testing::HostSlots::kInfoBefore;
const OxlunHandle kBitsBefore = testing::HostSlots::kBitsBefore;

// The host's side of one call: the result and the two slots.
struct Picture : testing::HostSlots {
  std::int32_t code = -1;
};

void FromMemory(const Bytes& doc, Picture& p) {
  // Flag 1 hands over the image itself with its length; FromFile uses flag 0, a path and length 0,
  // so the same export is reached by both routes.
  p.code = GetPicture(reinterpret_cast<const char*>(doc.data()), static_cast<OxlunLength>(doc.size()),
                      1, &p.info, &p.bits, nullptr, 0);
}

void FromFile(const std::string& path, Picture& p) {
  p.code = GetPicture(path.c_str(), 0, 0, &p.info, &p.bits, nullptr, 0);
}

void ExpectPicture(const Picture& p, std::uint32_t width, std::uint32_t height, const Bytes& rows) {
  // These come first because the lines below read through both pointers. A failed ASSERT ends only
  // this helper, and the calling test goes on. The bits block must hold at least rows.size()
  // bytes; a longer one would not be noticed.
  ASSERT_NE(p.info, nullptr);
  ASSERT_NE(p.bits, nullptr);
  ASSERT_NE(p.info, kInfoBefore);
  ASSERT_NE(p.bits, kBitsBefore);
  const auto* header = static_cast<const std::uint8_t*>(p.info);
  EXPECT_EQ(Bytes(header, header + 40), cases::BitmapHeader(width, height));
  const auto* bits = static_cast<const std::uint8_t*>(p.bits);
  EXPECT_EQ(Bytes(bits, bits + rows.size()), rows);
}

void ExpectCase(const Picture& p, const cases::PictureCase& c) {
  EXPECT_EQ(p.code, c.code);
  // Handles and code are judged apart, since a call can fail with 4 and still hand over both
  // blocks with a partial picture.
  if (c.handles) {
    ExpectPicture(p, c.width, c.height, c.rows);
  } else {
    EXPECT_TRUE(p.Untouched());
  }
}

TEST(GetPicture, CasesFromMemoryAndFromFile) {
  testing::TempDir dir;
  for (const cases::PictureCase& c : cases::PictureCases()) {
    SCOPED_TRACE(c.name);
    Picture fromMemory;
    FromMemory(c.document, fromMemory);
    ExpectCase(fromMemory, c);
    Picture fromFile;
    FromFile(dir.Write("case.qln", c.document), fromFile);
    ExpectCase(fromFile, c);
  }
}

builder::DocumentSpec FiveLayers() {
  // Three visible layers and two hidden ones.
  builder::DocumentSpec spec = cases::NoiseLayers(13, 9, 21);
  // With the three noise layers called a, b, c, the table grows to a b b c, then to a b b c b.
  // Entries 1 and 4 are then hidden, which leaves entries 0, 2 and 3 to composite.
  spec.layers.insert(spec.layers.begin() + 1, spec.layers[1]);
  spec.layers.push_back(spec.layers[2]);
  spec.layers[1].flags = 0;
  spec.layers[4].flags = 0;
  return spec;
}

// The slots tell how far the call came: the scratch buffer is asked for before either slot is
// written, then the bits block, then the header. A failed header also leaves the bits slot null,
// so the host never gets one block without the other.
TEST(GetPicture, AllocationFailures) {
  const builder::DocumentSpec spec = FiveLayers();
  const Bytes doc = builder::BuildDocument(spec);
  enum class Slots { kUntouched, kBitsNull, kBothNull, kHandles };
  struct Case {
    const char* name;
    platform::Fault fault;
    int nth;
    Slots slots;
    std::size_t layersComposited;
  } cases[] = {
      {"scratch buffer", platform::Fault::kScratchBuffer, 1, Slots::kUntouched, 0},
      {"bits block", platform::Fault::kHostBlock, 1, Slots::kBitsNull, 0},
      {"header block", platform::Fault::kHostBlock, 2, Slots::kBothNull, 0},
      // The second visible layer is the third entry: the first one stays composited.
      {"zlib stream of a layer", platform::Fault::kLayerStream, 2, Slots::kHandles, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p;
    platform::ArmFault(c.fault, c.nth);
    FromMemory(doc, p);
    platform::DisarmFaults();
    EXPECT_EQ(p.code, 4);
    switch (c.slots) {
      case Slots::kUntouched:
        EXPECT_TRUE(p.Untouched());
        break;
      case Slots::kBitsNull:
        EXPECT_EQ(p.bits, nullptr);
        EXPECT_EQ(p.info, kInfoBefore);
        break;
      case Slots::kBothNull:
        EXPECT_EQ(p.bits, nullptr);
        EXPECT_EQ(p.info, nullptr);
        break;
      case Slots::kHandles:
        // The count is of table entries, hidden ones included: 2 means entry 0 and the hidden
        // entry 1, so only the base shows.
        ExpectPicture(p, spec.width, spec.height, cases::ReferencePicture(spec, c.layersComposited));
        break;
    }
  }
}

// The countdowns run on across calls, so they count the requests one call makes.
void TwoCallsWithFault(platform::Fault fault, int nth, const Bytes& doc, Picture& first,
                       Picture& second) {
  platform::ArmFault(fault, nth);
  FromMemory(doc, first);
  FromMemory(doc, second);
  platform::DisarmFaults();
}

TEST(GetPicture, AllocatesOnceAndInflatesOnlyVisibleLayers) {
  const builder::DocumentSpec spec = FiveLayers();
  const Bytes doc = builder::BuildDocument(spec);
  const Bytes white(cases::Stride(spec.width) * spec.height, 0xFF);
  {
    Picture first, second;
    // If a call asked for two scratch buffers, the first one would already fail here.
    TwoCallsWithFault(platform::Fault::kScratchBuffer, 2, doc, first, second);
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(second.code, 4);
  }
  {
    Picture first, second;
    // Two blocks a call make the third request the second call's bits block, hence null bits and
    // an untouched info slot.
    TwoCallsWithFault(platform::Fault::kHostBlock, 3, doc, first, second);
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(second.code, 4);
    EXPECT_EQ(second.bits, nullptr);
    EXPECT_EQ(second.info, kInfoBefore);
  }
  {
    Picture first, second;
    // Three visible layers use up three requests, so the fourth is the second call's first layer
    // and its picture stays white. Inflating a hidden layer would make the first call fail
    // instead.
    TwoCallsWithFault(platform::Fault::kLayerStream, 4, doc, first, second);
    EXPECT_EQ(first.code, 0);
    ExpectPicture(first, spec.width, spec.height, cases::ReferencePicture(spec, SIZE_MAX));
    EXPECT_EQ(second.code, 4);
    ExpectPicture(second, spec.width, spec.height, white);
  }
}

// Both sizes must end like a failed scratch buffer, with 4 and untouched slots. A size kept in 32
// bits would come out as 16 for 32768, because 32768² × 4 is exactly 2^32.
TEST(GetPicture, ScratchSizeBeyond32Bits) {
  // 32768² × 4 + 16 is just past what one inflate call can be given.
  for (std::uint16_t side : {32768, 65535}) {
    builder::DocumentSpec spec;
    spec.width = spec.height = side;
    Picture p;
    FromMemory(builder::BuildDocument(spec), p);
    EXPECT_EQ(p.code, 4) << side;
    EXPECT_TRUE(p.Untouched()) << side;
  }
}

TEST(GetPicture, FrameFailuresLeaveTheSlots) {
  testing::TempDir dir;
  const Bytes doc = builder::BuildDocument(cases::NoiseLayers(3, 2, 31));
  Picture noMode, missing, small, mapping;
  // Mode 2 is neither file nor memory, and address 8 cannot be read, so the call has to refuse the
  // mode before it touches the buffer.
  noMode.code = GetPicture(reinterpret_cast<const char*>(8), 100, 2, &noMode.info, &noMode.bits, nullptr, 0);
  FromFile(dir.path() + "/missing.qln", missing);
  // 88 bytes is the longest file refused for its size alone.
  FromFile(dir.Write("small.qln", Bytes(doc.begin(), doc.begin() + 88)), small);
  platform::ArmFault(platform::Fault::kFileView, 1);
  FromFile(dir.Write("doc.qln", doc), mapping);
  platform::DisarmFaults();
  for (const Picture* p : {&noMode, &missing, &small, &mapping}) {
    EXPECT_EQ(p->code, 6);
    EXPECT_TRUE(p->Untouched());
  }
}

// The worker on its own, on a view that ends where the document does.
TEST(CompositePicture, ReadsNothingPastTheView) {
  const builder::DocumentSpec spec = cases::NoiseLayers(5, 4, 32);
  const Bytes doc = builder::BuildDocument(spec);
  // A heap block of exactly the document's size lets memory checkers catch a read one byte past
  // its end.
  auto* exact = static_cast<std::uint8_t*>(std::malloc(doc.size()));
  std::memcpy(exact, doc.data(), doc.size());
  platform::HostBlock info = nullptr, bits = nullptr;
  EXPECT_EQ(CompositePicture(DocumentView{ByteSpan(exact, doc.size())}, &info, &bits),
            ResultCode::kSuccess);
  const auto* rows = static_cast<const std::uint8_t*>(bits);
  const Bytes expected = cases::ReferencePicture(spec, SIZE_MAX);
  EXPECT_EQ(Bytes(rows, rows + expected.size()), expected);
  // The worker's blocks belong to the caller, who releases them with free.
  std::free(info);
  std::free(bits);
  std::free(exact);
}

}  // namespace
}  // namespace oxlun

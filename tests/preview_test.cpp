/*
 * Checks the preview's way from a document to the host: CopyPreview turns stored pixels into
 * bitmap rows, and GetPreview hands out a header block and a bits block through two handle slots.
 * The low three bits of GetPreview's flag choose the source, 0 for a path and 1 for a memory
 * image. The tests expect 0 for success, 3 for a truncated image, 4 for a failed allocation and 6
 * for a source that can't be reached. Slots start with known values, so that a refused call can be
 * shown to have left them alone.
 */
#include "document/preview.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/fault_seam.h"
#include "plugin/exports.h"
#include "tests/cases/preview_cases.h"
#include "tests/host_slots.h"
#include "tests/test_files.h"

namespace oxlun {
namespace {

using builder::Bytes;

using Slots = testing::HostSlots;
// What the info slot holds before a call, expected again when the call fails before reaching that
// slot.
const OxlunHandle kUntouchedInfo = Slots::kInfoBefore;

// In memory mode the first argument is the document's address rather than a path, and the second
// is its size in bytes.
std::int32_t PreviewFromMemory(const Bytes& doc, Slots& slots, std::uint32_t flag = 1) {
  return GetPreview(reinterpret_cast<const char*>(doc.data()), static_cast<OxlunLength>(doc.size()),
                    flag, &slots.info, &slots.bits, nullptr, 0);
}

// Checks the blocks of a successful call against the case.
void ExpectBitmap(const cases::PreviewCase& c, Slots& slots) {
  ASSERT_NE(slots.info, nullptr);
  ASSERT_NE(slots.bits, nullptr);
  Bytes header = cases::BitmapHeader(static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height));
  EXPECT_EQ(std::memcmp(slots.info, header.data(), header.size()), 0);
  // Checks the case's own data: the comparison below reads as many bytes from the block as the
  // case lists, so that count has to be whole rows.
  EXPECT_EQ(c.bits.size(), cases::Stride(static_cast<std::size_t>(c.width)) *
                               static_cast<std::size_t>(c.height));
  EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(slots.bits), static_cast<std::uint8_t*>(slots.bits) + c.bits.size()),
            c.bits);
}

// A 24-bit bitmap row of three pixels is 9 bytes padded to 12, so each row has three fill bytes to
// watch, and 16 guard bytes follow the last row.
TEST(CopyPreview, LeavesRowFillAndEverythingAfterTheRows) {
  const std::uint32_t width = 3, height = 2;
  const Bytes pixels = builder::NoiseBytes(width * height * 4, 9);
  const std::size_t stride = cases::Stride(width);
  Bytes rows(stride * height + 16, 0xEE);
  CopyPreview(ByteSpan(pixels), rows.data(), width, height);

  Bytes expected = cases::PreviewRows(pixels, width, height);
  for (std::size_t y = 0; y < height; ++y) {
    // The expected rows come with fill of their own; it is replaced by the 0xEE that the buffer
    // held before the copy.
    for (std::size_t i = width * 3; i < stride; ++i) expected[y * stride + i] = 0xEE;
  }
  expected.resize(rows.size(), 0xEE);
  EXPECT_EQ(rows, expected);
}

TEST(GetPreview, CasesFromMemoryAndFromFile) {
  testing::TempDir dir;
  for (const cases::PreviewCase& c : cases::PreviewCases()) {
    SCOPED_TRACE(c.name);
    Slots fromMemory;
    EXPECT_EQ(PreviewFromMemory(c.document, fromMemory), c.code);
    if (c.code == 0) {
      ExpectBitmap(c, fromMemory);
    } else {
      EXPECT_TRUE(fromMemory.Untouched());
    }

    std::string path = dir.Write("case.qln", c.document);
    Slots fromFile;
    // The 3 would be far too short as a document size, which shows that it isn't used as one in
    // file mode. Flag 0x10 has its low three bits clear and so means a path.
    EXPECT_EQ(GetPreview(path.c_str(), 3, 0x10, &fromFile.info, &fromFile.bits, nullptr, 0), c.code);
    if (c.code == 0) {
      ExpectBitmap(c, fromFile);
    } else {
      EXPECT_TRUE(fromFile.Untouched());
    }
  }
}

TEST(GetPreview, EveryTruncatedMemoryImageIsCorrupt) {
  const Bytes doc = builder::BuildDocument(cases::PreviewSpec(2, 2, builder::NoiseBytes(16, 6)));
  // A 2 x 2 preview is 16 bytes at four bytes a pixel; the image may stop right after them.
  const std::size_t previewEnd = cases::kPreviewPixelsAt + 16;
  for (std::size_t size = 0; size <= previewEnd; ++size) {
    Bytes cut(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(size));
    Slots slots;
    std::int32_t code = PreviewFromMemory(cut, slots);
    if (size < previewEnd) {
      EXPECT_EQ(code, 3) << size;
      EXPECT_TRUE(slots.Untouched()) << size;
    } else {
      EXPECT_EQ(code, 0) << size;  // the layer table is never needed
    }
  }
}

TEST(GetPreview, RefusedDocumentsAllocateNothing) {
  for (const cases::PreviewCase& c : cases::PreviewCases()) {
    // A successful case has to allocate its blocks, so it would run into the fault armed below.
    if (c.code == 0) continue;
    SCOPED_TRACE(c.name);
    // Any allocation would fail and turn the answer into 4.
    platform::ArmFault(platform::Fault::kHostBlock, 1);
    Slots slots;
    EXPECT_EQ(PreviewFromMemory(c.document, slots), c.code);
    EXPECT_TRUE(slots.Untouched());
    platform::DisarmFaults();
  }
}

// The fault's number picks the allocation that fails. The bits block comes first, so when it fails
// the info slot hasn't been touched; when the header block fails, both slots end up null.
TEST(GetPreview, AllocationFailures) {
  const Bytes doc = cases::PreviewDocument(2, 2, builder::NoiseBytes(16, 4));
  struct Case {
    const char* name;
    int nth;
    OxlunHandle info;
    OxlunHandle bits;
  } failures[] = {
      {"bits block", 1, kUntouchedInfo, nullptr},
      // The bits block is given back, so the host holds no handle at all.
      {"header block", 2, nullptr, nullptr},
  };
  for (const Case& f : failures) {
    SCOPED_TRACE(f.name);
    platform::ArmFault(platform::Fault::kHostBlock, f.nth);
    Slots slots;
    EXPECT_EQ(PreviewFromMemory(doc, slots), 4);
    EXPECT_EQ(slots.info, f.info);
    EXPECT_EQ(slots.bits, f.bits);
    platform::DisarmFaults();
  }
  // And without a fault the same document succeeds.
  Slots slots;
  ASSERT_EQ(PreviewFromMemory(doc, slots), 0);
}

TEST(GetPreview, SourcesThatCannotBeReached) {
  testing::TempDir dir;
  const Bytes doc = cases::PreviewDocument(2, 2, builder::NoiseBytes(16, 5));
  std::string small = dir.Write("88.qln", Bytes(doc.begin(), doc.begin() + 88));
  std::string whole = dir.Write("doc.qln", doc);
  for (std::uint32_t flag = 2; flag < 8; ++flag) {
    Slots slots;
    // Address 8 isn't readable memory, so these flags have to be refused before the pointer is
    // followed.
    EXPECT_EQ(GetPreview(reinterpret_cast<const char*>(8), 100, flag, &slots.info, &slots.bits, nullptr, 0), 6);
    EXPECT_TRUE(slots.Untouched());
  }
  // A missing file, a file of 88 bytes and a directory all give 6, whereas a memory image cut
  // short gives 3.
  for (const std::string& path : {dir.path() + "/missing.qln", small, dir.path()}) {
    Slots slots;
    EXPECT_EQ(GetPreview(path.c_str(), 0, 0, &slots.info, &slots.bits, nullptr, 0), 6) << path;
    EXPECT_TRUE(slots.Untouched());
  }
  platform::ArmFault(platform::Fault::kFileView, 1);
  Slots slots;
  // The file itself is whole, so the 6 comes from the view that fails to open.
  EXPECT_EQ(GetPreview(whole.c_str(), 0, 0, &slots.info, &slots.bits, nullptr, 0), 6);
  EXPECT_TRUE(slots.Untouched());
  platform::DisarmFaults();
  // Higher bits of the flag are ignored: 9 is memory mode.
  EXPECT_EQ(PreviewFromMemory(doc, slots, 9), 0);
}

}  // namespace
}  // namespace oxlun

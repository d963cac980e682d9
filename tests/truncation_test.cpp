// A valid document cut at every length, through every export that reads it,
// from memory and from a file: each cut gives one of the library's codes, the
// layers before the cut are kept, and nothing is read past the cut (the
// memory image is a heap block of exactly that size, for the sanitizers).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "plugin/exports.h"
#include "tests/cases/picture_info_checks.h"
#include "tests/cases/truncation_cases.h"
#include "tests/test_files.h"
#include "tests/host_bitmap.h"

namespace oxlun {
namespace {

using builder::Bytes;

Bytes Read(OxlunHandle block, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  return Bytes(bytes, bytes + size);
}

// Calls the three picture exports on one source and checks them against `e`.
void ExpectCut(const cases::TruncationSweep& sweep, const cases::CutExpectation& e, const char* buf,
               OxlunLength len, std::uint32_t flag) {
  const builder::DocumentSpec& spec = sweep.spec();

  PictureInfo info = cases::Poisoned();
  EXPECT_EQ(GetPictureInfo(buf, len, flag, &info), e.infoCode);
  if (e.infoCode == 0) cases::ExpectInfo(info, spec.width, spec.height);

  HostBitmap picture;
  EXPECT_EQ(GetPicture(buf, len, flag, &picture.info, &picture.bits, nullptr, 0), e.pictureCode);
  if (e.layersKept) {
    ASSERT_NE(picture.info, nullptr);
    ASSERT_NE(picture.bits, nullptr);
    EXPECT_EQ(Read(picture.info, 40), cases::BitmapHeader(spec.width, spec.height));
    const Bytes rows = sweep.PictureRows(*e.layersKept);
    EXPECT_EQ(Read(picture.bits, rows.size()), rows) << *e.layersKept << " layers kept";
  } else {
    EXPECT_EQ(picture.info, nullptr);
    EXPECT_EQ(picture.bits, nullptr);
  }

  HostBitmap preview;
  EXPECT_EQ(GetPreview(buf, len, flag, &preview.info, &preview.bits, nullptr, 0), e.previewCode);
  if (e.previewCode == 0) {
    ASSERT_NE(preview.bits, nullptr);
    EXPECT_EQ(Read(preview.info, 40), cases::BitmapHeader(spec.previewWidth, spec.previewHeight));
    const Bytes bits = sweep.PreviewBits();
    EXPECT_EQ(Read(preview.bits, bits.size()), bits);
  } else {
    EXPECT_EQ(preview.info, nullptr);
    EXPECT_EQ(preview.bits, nullptr);
  }
}

TEST(Truncation, EveryLengthFromMemory) {
  const cases::TruncationSweep sweep;
  const Bytes& doc = sweep.document();
  for (std::size_t size = 0; size <= doc.size(); ++size) {
    SCOPED_TRACE(::testing::Message() << "cut at " << size << " of " << doc.size());
    // malloc(0) may give null, which is an empty image too.
    std::unique_ptr<char, decltype(&std::free)> image(static_cast<char*>(std::malloc(size)), &std::free);
    if (size > 0) std::memcpy(image.get(), doc.data(), size);
    ExpectCut(sweep, sweep.Expected(size, false), image.get(), static_cast<OxlunLength>(size), 1);
  }
}

TEST(Truncation, EveryLengthFromAFile) {
  const cases::TruncationSweep sweep;
  const Bytes& doc = sweep.document();
  testing::TempDir dir;
  for (std::size_t size = 0; size <= doc.size(); ++size) {
    SCOPED_TRACE(::testing::Message() << "cut at " << size << " of " << doc.size());
    const std::string path = dir.Write("cut.qln", Bytes(doc.begin(), doc.begin() + size));
    const cases::CutExpectation e = sweep.Expected(size, true);
    ExpectCut(sweep, e, path.c_str(), 0, 0);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(IsSupported(path.c_str(), static_cast<OxlunProbe>(fd)), e.probe);
    close(fd);
  }
}

// The sweep must reach every kind of outcome, or it proves less than it seems.
TEST(Truncation, SweepReachesEveryOutcome) {
  const cases::TruncationSweep sweep;
  const std::size_t size = sweep.document().size();
  bool untouched = false, partial = false, noLayer = false, whole = false;
  for (std::size_t cut = 0; cut <= size; ++cut) {
    const cases::CutExpectation e = sweep.Expected(cut, false);
    untouched |= !e.layersKept && e.pictureCode == 3;
    noLayer |= e.layersKept == 0u;
    partial |= e.layersKept && *e.layersKept > 0 && e.pictureCode == 3;
    whole |= e.pictureCode == 0;
  }
  EXPECT_TRUE(untouched && noLayer && partial && whole);
  EXPECT_EQ(sweep.Expected(size, false).previewCode, 0);
  EXPECT_EQ(sweep.Expected(size - 1, false).pictureCode, 3);
}

}  // namespace
}  // namespace oxlun

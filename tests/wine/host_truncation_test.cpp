// A valid document cut at every length, through the DLL's exports from memory
// and from a file: only the library's codes, the layers before the cut kept
// in blocks the host frees, and the probe of an open handle answering too.
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/cases/picture_info_checks.h"
#include "tests/cases/truncation_cases.h"
#include "tests/wine/host_blocks.h"
#include "tests/wine/host_library.h"

namespace oxlun::host {
namespace {

using builder::Bytes;

class TruncationTest : public BothFormsTest {
 protected:
  // The three picture exports on one source, held to `e`; every block received is freed.
  void ExpectCut(const cases::CutExpectation& e, const void* buf, OxlunLength len,
                 std::uint32_t flag) const {
    const builder::DocumentSpec& spec = sweep_.spec();

    PictureInfo info = cases::Poisoned();
    EXPECT_EQ(exports().GetPictureInfo(buf, len, flag, &info), e.infoCode);
    if (e.infoCode == 0) cases::ExpectInfo(info, spec.width, spec.height);

    HostBitmap picture;
    EXPECT_EQ(exports().GetPicture(buf, len, flag, &picture.info, &picture.bits), e.pictureCode);
    if (e.layersKept) {
      ExpectBlocksAndFree(picture, spec.width, spec.height, sweep_.PictureRows(*e.layersKept), 4);
    } else {
      EXPECT_TRUE(picture.Untouched());
    }

    HostBitmap preview;
    EXPECT_EQ(exports().GetPreview(buf, len, flag, &preview.info, &preview.bits), e.previewCode);
    if (e.previewCode == 0) {
      ExpectBlocksAndFree(preview, spec.previewWidth, spec.previewHeight, sweep_.PreviewBits(), 0);
    } else {
      EXPECT_TRUE(preview.Untouched());
    }
  }

  const cases::TruncationSweep sweep_;
};
OXLUN_BOTH_FORMS(TruncationTest);

TEST_P(TruncationTest, EveryLengthFromMemory) {
  const Bytes& doc = sweep_.document();
  for (std::size_t size = 0; size <= doc.size(); ++size) {
    SCOPED_TRACE(::testing::Message() << "cut at " << size << " of " << doc.size());
    const Bytes image(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(size));
    ExpectCut(sweep_.Expected(size, false), image.data(), static_cast<OxlunLength>(size), 1);
  }
}

TEST_P(TruncationTest, EveryLengthFromAFile) {
  const Bytes& doc = sweep_.document();
  TempFolder folder;
  const HostPath path = folder.File(L"cut.qln");
  for (std::size_t size = 0; size <= doc.size(); ++size) {
    SCOPED_TRACE(::testing::Message() << "cut at " << size << " of " << doc.size());
    ASSERT_TRUE(WriteHostFile(path, Bytes(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(size))));
    const cases::CutExpectation e = sweep_.Expected(size, true);
    ExpectCut(e, exports().Name(path), 0, 0);
    HANDLE h = CreateFileW(path.wide().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_LE(reinterpret_cast<OxlunProbe>(h), OxlunProbe{0xFFFFF});
    EXPECT_EQ(exports().IsSupported(exports().Name(path), reinterpret_cast<OxlunProbe>(h)), e.probe);
    CloseHandle(h);
  }
}

}  // namespace
}  // namespace oxlun::host

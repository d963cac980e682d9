// GetPicture and GetPictureW under Wine: the blocks a host receives, their
// sizes and lock counts, and freeing them the way a viewer does.
#include <gtest/gtest.h>
#include <windows.h>

#include "builder/document_builder.h"
#include "tests/cases/picture_cases.h"
#include "tests/wine/host_blocks.h"
#include "tests/wine/host_library.h"

namespace oxlun::host {
namespace {

using builder::Bytes;

// The host's two slots after one call.
struct Received : HostBitmap {
  std::int32_t code = -1;
};

class PictureTest : public BothFormsTest {
 protected:
  Received FromMemory(const Bytes& doc) const {
    Received r;
    r.code = exports().GetPicture(doc.data(), static_cast<OxlunLength>(doc.size()), 1, &r.info, &r.bits);
    return r;
  }
  Received FromFile(const HostPath& path) const {
    Received r;
    r.code = exports().GetPicture(path, 321, 0, &r.info, &r.bits);
    return r;
  }
};
OXLUN_BOTH_FORMS(PictureTest);

// Checks what the host received, then frees both blocks as a host does.
void ExpectAndFree(const char* mode, const cases::PictureCase& c, Received r) {
  SCOPED_TRACE(mode);
  EXPECT_EQ(r.code, c.code);
  if (!c.handles) {
    EXPECT_TRUE(r.Untouched());
    return;
  }
  ExpectBlocksAndFree(r, c.width, c.height, c.rows, 4);
}

TEST_P(PictureTest, CasesFromMemoryAndFromFile) {
  TempFolder folder;
  for (const cases::PictureCase& c : cases::PictureCases()) {
    SCOPED_TRACE(c.name);
    ExpectAndFree("memory", c, FromMemory(c.document));
    const HostPath path = folder.File(L"case.qln");
    ASSERT_TRUE(WriteHostFile(path, c.document));
    ExpectAndFree("file", c, FromFile(path));
  }
}

TEST_P(PictureTest, PaintingOfSomeSize) {
  const builder::PaintingOptions options{.width = 301, .height = 203};
  const builder::DocumentSpec spec = builder::MakePainting(options);
  cases::PictureCase c{"painting", builder::BuildDocument(spec), 0, true, spec.width, spec.height,
                       cases::ReferencePicture(spec, SIZE_MAX)};
  ExpectAndFree("memory", c, FromMemory(c.document));
}

TEST_P(PictureTest, FrameFailuresLeaveTheSlots) {
  TempFolder folder;
  Received noMode;
  noMode.code = exports().GetPicture(reinterpret_cast<const void*>(8), 100, 3, &noMode.info, &noMode.bits);
  for (const Received& r : {noMode, FromFile(folder.File(L"missing.qln"))}) {
    EXPECT_EQ(r.code, 6);
    EXPECT_TRUE(r.Untouched());
  }
}

}  // namespace
}  // namespace oxlun::host

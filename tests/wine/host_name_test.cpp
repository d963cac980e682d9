// Documents whose names lie outside the ANSI code page: the plain exports get
// the name with '?' in place of what the code page lacks and can't open it;
// the W exports open every name and give what the document gives from memory.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "tests/cases/picture_info_cases.h"
#include "tests/cases/preview_cases.h"
#include "tests/wine/host_blocks.h"
#include "tests/wine/host_library.h"

namespace oxlun::host {
namespace {

using builder::Bytes;

class NonAnsiNameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { plugin_ = LoadPlugin(); }
  void SetUp() override {
    ASSERT_NE(plugin_.module, nullptr) << "cannot load " << PluginPath();
    ASSERT_TRUE(ansi().Complete());
    ASSERT_TRUE(wide().Complete());
  }
  static Exports ansi() { return Exports(plugin_, NameForm::kAnsi); }
  static Exports wide() { return Exports(plugin_, NameForm::kWide); }
  static Plugin plugin_;
};
Plugin NonAnsiNameTest::plugin_;

// Latin with an accent, Cyrillic, CJK, both, and with Devanagari, which no
// ANSI code page holds.
const wchar_t* const kNames[] = {
    L"café.qln",
    L"документ.qln",
    L"絵画.qln",
    L"документ 絵画.qln",
    L"चित्र 絵画 документ.qln",
};

// What one picture call gives the host: its code, the header and the rows,
// both blocks then freed.
struct Outcome {
  std::int32_t code = -1;
  bool untouched = true;
  Bytes info, bits;
  bool operator==(const Outcome&) const = default;
};

enum class Picture { kPreview, kComposite };

Outcome Take(const Exports& exports, Picture which, const void* buf, OxlunLength len,
             std::uint32_t flag) {
  HostBitmap bitmap;
  Outcome out;
  out.code = which == Picture::kPreview
                 ? exports.GetPreview(buf, len, flag, &bitmap.info, &bitmap.bits)
                 : exports.GetPicture(buf, len, flag, &bitmap.info, &bitmap.bits);
  out.untouched = bitmap.Untouched();
  if (!out.untouched) {
    out.info = BlockBytes(bitmap.info, LocalSize(bitmap.info));
    // The rows only: a composite's spare bytes after them are left as allocated.
    if (out.info.size() == 40) {
      std::uint32_t width = 0, height = 0;
      std::memcpy(&width, &out.info[4], 4);
      std::memcpy(&height, &out.info[8], 4);
      out.bits = BlockBytes(bitmap.bits, cases::Stride(width) * height);
    }
    LocalFree(bitmap.info);
    LocalFree(bitmap.bits);
  }
  return out;
}

TEST_F(NonAnsiNameTest, OnlyTheWideFormOpensTheDocument) {
  const Bytes doc = cases::PreviewDocument(3, 2, builder::NoiseBytes(3 * 2 * 4, 5));
  const OxlunLength size = static_cast<OxlunLength>(doc.size());
  PictureInfo fromMemory;
  ASSERT_EQ(wide().GetPictureInfo(doc.data(), size, 1, &fromMemory), 0);

  TempFolder folder;
  int outsideTheCodePage = 0;
  for (const wchar_t* name : kNames) {
    const HostPath path = folder.File(name);
    SCOPED_TRACE(path.ansi());
    ASSERT_TRUE(WriteHostFile(path, doc));
    // A name the system's code page does hold opens through the plain form too.
    const std::int32_t ansiCode = path.representable() ? 0 : 6;
    outsideTheCodePage += ansiCode == 6;

    PictureInfo info;
    std::memset(&info, 0xAB, sizeof info);
    const PictureInfo untouched = info;
    EXPECT_EQ(ansi().GetPictureInfo(path, 0, 0, &info), ansiCode);
    EXPECT_EQ(std::memcmp(&info, ansiCode == 0 ? &fromMemory : &untouched, sizeof info), 0);
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(wide().GetPictureInfo(path, 0, 0, &info), 0);
    EXPECT_EQ(std::memcmp(&info, &fromMemory, sizeof info), 0);

    for (Picture which : {Picture::kPreview, Picture::kComposite}) {
      SCOPED_TRACE(which == Picture::kPreview ? "preview" : "composite");
      const Outcome expected = Take(wide(), which, doc.data(), size, 1);
      ASSERT_EQ(expected.code, 0);
      const Outcome plain = Take(ansi(), which, ansi().Name(path), 0, 0);
      EXPECT_EQ(plain.code, ansiCode);
      if (ansiCode == 0) {
        EXPECT_TRUE(plain == expected);
      } else {
        EXPECT_TRUE(plain.untouched);
      }
      EXPECT_TRUE(Take(wide(), which, wide().Name(path), 0, 0) == expected);
    }

    // The host's own handle to the file is probed the same by either form.
    HANDLE h = CreateFileW(path.wide().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ansi().IsSupported(ansi().Name(path), reinterpret_cast<OxlunProbe>(h)), -1);
    EXPECT_EQ(wide().IsSupported(wide().Name(path), reinterpret_cast<OxlunProbe>(h)), -1);
    EXPECT_TRUE(CloseHandle(h));
  }
  EXPECT_GT(outsideTheCodePage, 0) << "code page " << GetACP() << " holds every name";
}

// A folder whose name is outside the code page, holding a plain name.
TEST_F(NonAnsiNameTest, FolderOutsideTheCodePage) {
  TempFolder folder;
  const HostPath inner = folder.File(L"चित्र 絵画 документ");
  ASSERT_TRUE(CreateDirectoryW(inner.wide().c_str(), nullptr));
  const HostPath path(inner.wide() + L"\\plain.qln");
  ASSERT_TRUE(WriteHostFile(path, cases::PlainDocument(12, 34)));
  PictureInfo info;
  EXPECT_EQ(ansi().GetPictureInfo(path, 0, 0, &info), 6);
  ASSERT_EQ(wide().GetPictureInfo(path, 0, 0, &info), 0);
  EXPECT_EQ(info.width, 12);
  EXPECT_EQ(info.height, 34);
  EXPECT_TRUE(DeleteFileW(path.wide().c_str()));
}

}  // namespace
}  // namespace oxlun::host

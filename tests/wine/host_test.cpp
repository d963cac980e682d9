// The plug-in under Wine, driven through its exports like a viewer drives it:
// OXLUN.spi from the 32-bit host, OXLUN.sph from the 64-bit one.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <sstream>

#include "builder/document_builder.h"
#include "tests/cases/picture_info_cases.h"
#include "tests/cases/picture_info_checks.h"
#include "tests/wine/host_library.h"
#include "tests/wine/pe_tables.h"

#include <cstddef>

// Packed to 26 bytes on 32-bit Windows; two padding bytes before the handle on 64-bit.
static_assert(sizeof(void*) == 4 ? sizeof(PictureInfo) == 26 && offsetof(PictureInfo, textInfo) == 22
                                 : sizeof(PictureInfo) == 32 && offsetof(PictureInfo, textInfo) == 24,
              "PictureInfo layout of this bitness");
// Holds for both layouts: the field takes bytes 20 and 21, and the 64-bit padding comes after it
// at 22 and 23.
static_assert(offsetof(PictureInfo, colourDepth) == 20);

namespace oxlun::host {
namespace {

using builder::Bytes;

// Checks the module as a whole, so it isn't parameterised by name form. The library is loaded once
// for the suite, and SetUp fails each test early if that didn't work, before a null module reaches
// the table readers.
class HostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { plugin_ = LoadPlugin(); }
  void SetUp() override { ASSERT_NE(plugin_.module, nullptr) << "cannot load " << PluginPath(); }
  static Plugin plugin_;
};
Plugin HostTest::plugin_;

// Splits the comma-separated list supplied by the build, so "A,B" becomes the set {A, B}. Names
// are kept exactly as written, including any space after a comma.
std::set<std::string> ExpectedExports() {
  std::set<std::string> names;
  std::stringstream list(OXLUN_EXPORT_LIST);
  for (std::string name; std::getline(list, name, ',');) names.insert(name);
  return names;
}

TEST_F(HostTest, ExportsArePlainNamesOnly) {
  // Comparing whole sets catches an extra export as well as a missing one.
  EXPECT_EQ(ExportNames(plugin_.module), ExpectedExports());
  for (const std::string& name : ExpectedExports()) {
    EXPECT_NE(GetProcAddress(plugin_.module, name.c_str()), nullptr) << name;
  }
  // These are the decorated stdcall forms: 16 is the byte count of four 4-byte arguments on 32-bit
  // Windows. A host looks up the plain name, so a decorated one must not resolve.
  EXPECT_EQ(GetProcAddress(plugin_.module, "_GetPictureInfo@16"), nullptr);
  EXPECT_EQ(GetProcAddress(plugin_.module, "GetPictureInfo@16"), nullptr);
  EXPECT_EQ(GetProcAddress(plugin_.module, "GetPictureInfoW@16"), nullptr);
  EXPECT_EQ(GetProcAddress(plugin_.module, "GetPictureInfoA"), nullptr);
}

TEST_F(HostTest, ImportsOnlySystemDlls) {
  for (const std::string& name : ImportedDlls(plugin_.module)) {
    EXPECT_TRUE(name == "kernel32.dll" || name == "msvcrt.dll") << name;
  }
  // The loop above would pass on an empty set, so this also proves that imports were really found.
  // msvcrt.dll is allowed but not required.
  EXPECT_EQ(ImportedDlls(plugin_.module).count("kernel32.dll"), 1u);
}

using cases::ExpectInfo;
using cases::IsPoisoned;
using cases::Poisoned;

// The same tables through the plain and the W exports.
class PictureInfoTest : public BothFormsTest {};
// Without this instantiation the TEST_P bodies of the suite would have no parameters to run with.
OXLUN_BOTH_FORMS(PictureInfoTest);

TEST_P(PictureInfoTest, FromMemoryAndFromFile) {
  TempFolder folder;
  for (const cases::PictureInfoCase& c : cases::PictureInfoCases()) {
    SCOPED_TRACE(c.name);
    PictureInfo info = Poisoned();
    EXPECT_EQ(exports().GetPictureInfo(c.document.data(), static_cast<OxlunLength>(c.document.size()),
                                       1, &info),
              c.code);
    ExpectInfo(info, c.width, c.height);

    const HostPath path = folder.File(L"case.qln");
    ASSERT_TRUE(WriteHostFile(path, c.document));
    // Poisoned again so that values left by the memory call can't satisfy the check of the file
    // call.
    info = Poisoned();
    // The length 777 and the flag bit 0x10 must have no effect: the low three bits of the flag are
    // 0, which selects a file name.
    EXPECT_EQ(exports().GetPictureInfo(path, 777, 0x10, &info), c.code);
    ExpectInfo(info, c.width, c.height);
  }
}

TEST_P(PictureInfoTest, FilesThatCannotBeRead) {
  TempFolder folder;
  Bytes doc = cases::PlainDocument(4, 4);
  // Cuts one document on either side of the smallest accepted file: 88 bytes give code 6, while 89
  // are enough to report 4 by 4.
  ASSERT_TRUE(WriteHostFile(folder.File(L"88.qln"), Bytes(doc.begin(), doc.begin() + 88)));
  ASSERT_TRUE(WriteHostFile(folder.File(L"89.qln"), Bytes(doc.begin(), doc.begin() + 89)));
  ASSERT_TRUE(CreateDirectoryW(folder.File(L"folder.qln").wide().c_str(), nullptr));
  struct Case {
    const wchar_t* name;
    std::int32_t code;
  } cases[] = {{L"missing.qln", 6}, {L"folder.qln", 6}, {L"88.qln", 6}, {L"89.qln", 0}};
  for (const Case& c : cases) {
    PictureInfo info = Poisoned();
    EXPECT_EQ(exports().GetPictureInfo(folder.File(c.name), 0, 0, &info), c.code)
        << folder.File(c.name).ansi();
    if (c.code == 0) ExpectInfo(info, 4, 4);
  }
  PictureInfo info = Poisoned();
  // A null name passes straight through the untyped overload and must be reported like a file that
  // can't be opened.
  EXPECT_EQ(exports().GetPictureInfo(nullptr, 0, 0, &info), 6);
}

TEST_P(PictureInfoTest, UnknownModeIsRefusedWithoutReadingTheBuffer) {
  for (std::uint32_t flag = 2; flag < 8; ++flag) {
    PictureInfo info = Poisoned();
    // Address 8 isn't readable, so touching the buffer before checking the mode would crash the
    // test. The poison check then shows that the output wasn't written either.
    EXPECT_EQ(exports().GetPictureInfo(reinterpret_cast<const void*>(8), 100, flag, &info), 6);
    EXPECT_TRUE(IsPoisoned(info));
  }
}

TEST_P(PictureInfoTest, ShortMemoryImages) {
  Bytes doc = cases::PlainDocument(300, 200);
  struct Case {
    // The length passed to the export, while the buffer always holds the whole document. Lengths
    // below 4 give code 2, 4 to 15 give code 3, and 16 already succeeds, far less than the 89
    // bytes asked of a file.
    std::size_t size;
    std::int32_t code;
  } cases[] = {{0, 2}, {3, 2}, {4, 3}, {15, 3}, {16, 0}};
  for (const Case& c : cases) {
    PictureInfo info = Poisoned();
    EXPECT_EQ(exports().GetPictureInfo(doc.data(), static_cast<OxlunLength>(c.size), 1, &info), c.code)
        << c.size;
  }
}

}  // namespace
}  // namespace oxlun::host

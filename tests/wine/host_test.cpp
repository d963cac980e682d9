// OXLUN.spi under Wine, driven through its exports like a viewer drives it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <sstream>

#include "builder/document_builder.h"
#include "tests/cases/picture_info_cases.h"
#include "tests/wine/host_library.h"
#include "tests/wine/pe_tables.h"

static_assert(sizeof(PictureInfo) == 26, "the 32-bit record is packed to 26 bytes");

namespace oxlun::host {
namespace {

using builder::Bytes;

class HostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { plugin_ = LoadPlugin(); }
  void SetUp() override { ASSERT_NE(plugin_.module, nullptr) << "cannot load " << PluginPath(); }
  static Plugin plugin_;
};
Plugin HostTest::plugin_;

std::set<std::string> ExpectedExports() {
  std::set<std::string> names;
  std::stringstream list(OXLUN_EXPORT_LIST);
  for (std::string name; std::getline(list, name, ',');) names.insert(name);
  return names;
}

TEST_F(HostTest, ExportsArePlainNamesOnly) {
  EXPECT_EQ(ExportNames(plugin_.module), ExpectedExports());
  for (const std::string& name : ExpectedExports()) {
    EXPECT_NE(GetProcAddress(plugin_.module, name.c_str()), nullptr) << name;
  }
  EXPECT_EQ(GetProcAddress(plugin_.module, "_GetPictureInfo@16"), nullptr);
  EXPECT_EQ(GetProcAddress(plugin_.module, "GetPictureInfo@16"), nullptr);
}

TEST_F(HostTest, ImportsOnlySystemDlls) {
  for (const std::string& name : ImportedDlls(plugin_.module)) {
    EXPECT_TRUE(name == "kernel32.dll" || name == "msvcrt.dll") << name;
  }
  EXPECT_EQ(ImportedDlls(plugin_.module).count("kernel32.dll"), 1u);
}

PictureInfo Poisoned() {
  PictureInfo info;
  std::memset(&info, 0xAB, sizeof info);
  return info;
}

void ExpectInfo(const PictureInfo& info, std::int32_t width, std::int32_t height) {
  PictureInfo expected;
  std::memset(&expected, 0, sizeof expected);
  expected.width = width;
  expected.height = height;
  expected.colourDepth = 24;
  EXPECT_EQ(std::memcmp(&info, &expected, sizeof info), 0);
}

TEST_F(HostTest, PictureInfoFromMemoryAndFromFile) {
  TempFolder folder;
  for (const cases::PictureInfoCase& c : cases::PictureInfoCases()) {
    SCOPED_TRACE(c.name);
    PictureInfo info = Poisoned();
    EXPECT_EQ(plugin_.getPictureInfo(reinterpret_cast<const char*>(c.document.data()),
                                     static_cast<OxlunLength>(c.document.size()), 1, &info),
              c.code);
    ExpectInfo(info, c.width, c.height);

    std::string path = folder.File("case.qln");
    ASSERT_TRUE(builder::WriteFile(path, c.document));
    info = Poisoned();
    EXPECT_EQ(plugin_.getPictureInfo(path.c_str(), 777, 0x10, &info), c.code);
    ExpectInfo(info, c.width, c.height);
  }
}

TEST_F(HostTest, FilesThatCannotBeRead) {
  TempFolder folder;
  Bytes doc = cases::PlainDocument(4, 4);
  ASSERT_TRUE(builder::WriteFile(folder.File("88.qln"), Bytes(doc.begin(), doc.begin() + 88)));
  ASSERT_TRUE(builder::WriteFile(folder.File("89.qln"), Bytes(doc.begin(), doc.begin() + 89)));
  ASSERT_TRUE(CreateDirectoryA(folder.File("folder.qln").c_str(), nullptr));
  struct Case {
    const char* name;
    std::int32_t code;
  } cases[] = {{"missing.qln", 6}, {"folder.qln", 6}, {"88.qln", 6}, {"89.qln", 0}};
  for (const Case& c : cases) {
    PictureInfo info = Poisoned();
    EXPECT_EQ(plugin_.getPictureInfo(folder.File(c.name).c_str(), 0, 0, &info), c.code) << c.name;
    if (c.code == 0) ExpectInfo(info, 4, 4);
  }
}

TEST_F(HostTest, UnknownModeIsRefusedWithoutReadingTheBuffer) {
  for (std::uint32_t flag = 2; flag < 8; ++flag) {
    PictureInfo info = Poisoned();
    EXPECT_EQ(plugin_.getPictureInfo(reinterpret_cast<const char*>(8), 100, flag, &info), 6);
    PictureInfo poison = Poisoned();
    EXPECT_EQ(std::memcmp(&info, &poison, sizeof info), 0);
  }
}

TEST_F(HostTest, ShortMemoryImages) {
  Bytes doc = cases::PlainDocument(300, 200);
  struct Case {
    std::size_t size;
    std::int32_t code;
  } cases[] = {{0, 2}, {3, 2}, {4, 3}, {15, 3}, {16, 0}};
  for (const Case& c : cases) {
    PictureInfo info = Poisoned();
    EXPECT_EQ(plugin_.getPictureInfo(reinterpret_cast<const char*>(doc.data()),
                                     static_cast<OxlunLength>(c.size), 1, &info),
              c.code)
        << c.size;
  }
}

}  // namespace
}  // namespace oxlun::host

// GetPicture through OXLUN.spi under Wine: the blocks a host receives, their
// sizes and lock counts, and freeing them the way a viewer does.
#include <gtest/gtest.h>
#include <windows.h>

#include "builder/document_builder.h"
#include "tests/cases/picture_cases.h"
#include "tests/wine/host_library.h"

namespace oxlun::host {
namespace {

using builder::Bytes;

// What the slots hold before the call, to tell which ones were written.
HLOCAL const kInfoBefore = reinterpret_cast<HLOCAL>(0x1111);
HLOCAL const kBitsBefore = reinterpret_cast<HLOCAL>(0x2222);

// The host's two slots after one call.
struct Received {
  std::int32_t code = -1;
  HLOCAL info = kInfoBefore;
  HLOCAL bits = kBitsBefore;
};

class PictureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { plugin_ = LoadPlugin(); }
  void SetUp() override { ASSERT_NE(plugin_.getPicture, nullptr) << "no GetPicture in " << PluginPath(); }

  static Received FromMemory(const Bytes& doc) {
    Received r;
    r.code = plugin_.getPicture(reinterpret_cast<const char*>(doc.data()),
                                static_cast<OxlunLength>(doc.size()), 1, &r.info, &r.bits, nullptr, 0);
    return r;
  }
  static Received FromFile(const std::string& path) {
    Received r;
    r.code = plugin_.getPicture(path.c_str(), 321, 0, &r.info, &r.bits, nullptr, 0);
    return r;
  }

  static Plugin plugin_;
};
Plugin PictureTest::plugin_;

Bytes Contents(HLOCAL block, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(LocalLock(block));
  if (p == nullptr) return {};
  Bytes out(p, p + size);
  LocalUnlock(block);
  return out;
}

Bytes Header(std::uint32_t width, std::uint32_t height) {
  Bytes h(40, 0);
  h[0] = 40;
  for (int i = 0; i < 4; ++i) {
    h[4 + i] = static_cast<std::uint8_t>(width >> (8 * i));
    h[8 + i] = static_cast<std::uint8_t>(height >> (8 * i));
  }
  h[12] = 1;
  h[14] = 24;
  return h;
}

// Checks what the host received, then frees both blocks as a host does.
void ExpectAndFree(const char* mode, const cases::PictureCase& c, const Received& r) {
  SCOPED_TRACE(mode);
  EXPECT_EQ(r.code, c.code);
  if (!c.handles) {
    EXPECT_EQ(r.info, kInfoBefore);
    EXPECT_EQ(r.bits, kBitsBefore);
    return;
  }
  ASSERT_NE(r.info, nullptr);
  ASSERT_NE(r.bits, nullptr);
  ASSERT_NE(r.info, kInfoBefore);
  ASSERT_NE(r.bits, kBitsBefore);
  EXPECT_EQ(LocalFlags(r.info) & LMEM_LOCKCOUNT, 0u);
  EXPECT_EQ(LocalFlags(r.bits) & LMEM_LOCKCOUNT, 0u);
  EXPECT_EQ(LocalSize(r.info), 40u);
  EXPECT_EQ(LocalSize(r.bits), c.rows.size() + 4);
  EXPECT_EQ(Contents(r.info, 40), Header(c.width, c.height));
  EXPECT_EQ(Contents(r.bits, c.rows.size()), c.rows);
  EXPECT_EQ(LocalFree(r.info), nullptr);
  EXPECT_EQ(LocalFree(r.bits), nullptr);
}

TEST_F(PictureTest, CasesFromMemoryAndFromFile) {
  TempFolder folder;
  for (const cases::PictureCase& c : cases::PictureCases()) {
    SCOPED_TRACE(c.name);
    ExpectAndFree("memory", c, FromMemory(c.document));
    const std::string path = folder.File("case.qln");
    ASSERT_TRUE(builder::WriteFile(path, c.document));
    ExpectAndFree("file", c, FromFile(path));
  }
}

TEST_F(PictureTest, PaintingOfSomeSize) {
  builder::PaintingOptions options;
  options.width = 301;
  options.height = 203;
  const builder::DocumentSpec spec = builder::MakePainting(options);
  cases::PictureCase c{"painting", builder::BuildDocument(spec), 0, true, spec.width, spec.height,
                       cases::ReferencePicture(spec, SIZE_MAX)};
  ExpectAndFree("memory", c, FromMemory(c.document));
}

TEST_F(PictureTest, FrameFailuresLeaveTheSlots) {
  TempFolder folder;
  Received noMode;
  noMode.code = plugin_.getPicture(reinterpret_cast<const char*>(8), 100, 3, &noMode.info,
                                   &noMode.bits, nullptr, 0);
  for (const Received& r : {noMode, FromFile(folder.File("missing.qln"))}) {
    EXPECT_EQ(r.code, 6);
    EXPECT_EQ(r.info, kInfoBefore);
    EXPECT_EQ(r.bits, kBitsBefore);
  }
}

}  // namespace
}  // namespace oxlun::host

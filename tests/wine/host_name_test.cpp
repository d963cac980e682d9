// Documents whose names lie outside the ANSI code page: the plain exports get
// the name with '?' in place of what the code page lacks and can't open it;
// the W exports open every name and give what the document gives from memory.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "tests/cases/picture_info_cases.h"
#include "tests/cases/preview_cases.h"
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

void FreeBlocks(HLOCAL& info, HLOCAL& bits) {
  if (info != nullptr) LocalFree(info);
  if (bits != nullptr) LocalFree(bits);
  info = bits = nullptr;
}

Bytes BlockBytes(HLOCAL block) {
  const std::size_t size = LocalSize(block);
  auto* p = static_cast<const std::uint8_t*>(LocalLock(block));
  if (p == nullptr) return {};
  Bytes out(p, p + size);
  LocalUnlock(block);
  return out;
}

TEST_F(NonAnsiNameTest, OnlyTheWideFormOpensTheDocument) {
  const Bytes doc = cases::PreviewDocument(3, 2, builder::NoiseBytes(3 * 2 * 4, 5));
  PictureInfo fromMemory;
  ASSERT_EQ(wide().GetPictureInfo(doc.data(), static_cast<OxlunLength>(doc.size()), 1, &fromMemory), 0);
  HLOCAL memoryInfo = nullptr, memoryBits = nullptr;
  ASSERT_EQ(wide().GetPreview(doc.data(), static_cast<OxlunLength>(doc.size()), 1, &memoryInfo,
                              &memoryBits),
            0);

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

    HLOCAL blocks[2] = {reinterpret_cast<HLOCAL>(std::uintptr_t{0x10}),
                        reinterpret_cast<HLOCAL>(std::uintptr_t{0x20})};
    EXPECT_EQ(ansi().GetPreview(path, 0, 0, &blocks[0], &blocks[1]), ansiCode);
    if (ansiCode == 0) {
      FreeBlocks(blocks[0], blocks[1]);
    } else {
      EXPECT_EQ(blocks[0], reinterpret_cast<HLOCAL>(std::uintptr_t{0x10}));
      EXPECT_EQ(blocks[1], reinterpret_cast<HLOCAL>(std::uintptr_t{0x20}));
    }
    ASSERT_EQ(wide().GetPreview(path, 0, 0, &blocks[0], &blocks[1]), 0);
    EXPECT_EQ(BlockBytes(blocks[0]), BlockBytes(memoryInfo));
    EXPECT_EQ(BlockBytes(blocks[1]), BlockBytes(memoryBits));
    FreeBlocks(blocks[0], blocks[1]);

    // The host's own handle to the file is probed the same by either form.
    HANDLE h = CreateFileW(path.wide().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ansi().IsSupported(ansi().Name(path), reinterpret_cast<OxlunProbe>(h)), -1);
    EXPECT_EQ(wide().IsSupported(wide().Name(path), reinterpret_cast<OxlunProbe>(h)), -1);
    EXPECT_TRUE(CloseHandle(h));
  }
  EXPECT_GT(outsideTheCodePage, 0) << "code page " << GetACP() << " holds every name";
  FreeBlocks(memoryInfo, memoryBits);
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

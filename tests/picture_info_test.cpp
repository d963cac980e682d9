/*
 * Asks for a picture's width and height from a memory image and from a file path, and checks both
 * the code and the struct. The struct starts poisoned, so a result that was zeroed can be told
 * from one that was never written. Unreadable images give 2 or 3 with zero sizes where the struct
 * is checked; a refused mode or file gives 6 and leaves it poisoned.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/fault_seam.h"
#include "plugin/exports.h"
#include "tests/cases/picture_info_cases.h"
#include "tests/cases/picture_info_checks.h"
#include "tests/test_files.h"

namespace oxlun {
namespace {

using builder::Bytes;

using cases::ExpectInfo;
using cases::IsPoisoned;
using cases::Poisoned;

std::int32_t InfoFromMemory(const Bytes& bytes, std::uint32_t flag, PictureInfo& info) {
  return GetPictureInfo(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<OxlunLength>(bytes.size()), flag, &info);
}

// Both modes must agree on a case, so its document needs at least 89 bytes to be readable as a
// file, although memory mode finds width and height within 16.
TEST(GetPictureInfo, CasesFromMemoryAndFromFile) {
  testing::TempDir dir;
  for (const cases::PictureInfoCase& c : cases::PictureInfoCases()) {
    SCOPED_TRACE(c.name);
    PictureInfo fromMemory = Poisoned();
    EXPECT_EQ(InfoFromMemory(c.document, 1, fromMemory), c.code);
    ExpectInfo(fromMemory, c.width, c.height);

    std::string path = dir.Write("case.qln", c.document);
    PictureInfo fromFile = Poisoned();
    // len means nothing in file mode: the document starts at the file's first byte.
    EXPECT_EQ(GetPictureInfo(path.c_str(), 12345, 0, &fromFile), c.code);
    ExpectInfo(fromFile, c.width, c.height);
  }
}

TEST(GetPictureInfo, ModeComesFromTheLowThreeBits) {
  Bytes doc = cases::PlainDocument(11, 13);
  testing::TempDir dir;
  std::string path = dir.Write("doc.qln", doc);
  // The low three bits of both flags are 0, which selects file mode; the higher bits are ignored.
  for (std::uint32_t flag : {0x10u, 0x80000000u}) {
    PictureInfo info = Poisoned();
    EXPECT_EQ(GetPictureInfo(path.c_str(), 0, flag, &info), 0) << flag;
    ExpectInfo(info, 11, 13);
  }
  // 9 is binary 1001 and 0xFFFFFFF9 also ends in 001, so both select memory mode just as 1 does.
  for (std::uint32_t flag : {1u, 9u, 0xFFFFFFF9u}) {
    PictureInfo info = Poisoned();
    EXPECT_EQ(InfoFromMemory(doc, flag, info), 0) << flag;
    ExpectInfo(info, 11, 13);
  }
  // No mode: refused before buf is looked at.
  for (std::uint32_t flag = 2; flag < 8; ++flag) {
    PictureInfo info = Poisoned();
    // Address 8 is not normally mapped, so a read through it would crash the test instead of
    // returning a code.
    EXPECT_EQ(GetPictureInfo(reinterpret_cast<const char*>(8), 100, flag, &info), 6) << flag;
    EXPECT_TRUE(IsPoisoned(info));
  }
}

TEST(GetPictureInfo, ShortMemoryImages) {
  const Bytes doc = cases::PlainDocument(300, 200);
  for (std::size_t size = 0; size < 20; ++size) {
    // The copy ends where the cut does, so the bytes that were dropped don't sit right behind it.
    Bytes cut(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(size));
    PictureInfo info = Poisoned();
    std::int32_t code = InfoFromMemory(cut, 1, info);
    if (size < 4) {
      EXPECT_EQ(code, 2) << size;  // not even the prefix
      ExpectInfo(info, 0, 0);
    } else if (size < 16) {
      EXPECT_EQ(code, 3) << size;  // the prefix, but no room for width and height
      ExpectInfo(info, 0, 0);
    } else {
      EXPECT_EQ(code, 0) << size;
      ExpectInfo(info, 300, 200);
    }
  }
  PictureInfo info = Poisoned();
  // A negative length gets the answer for a missing prefix even though the bytes are there, and so
  // does a null buffer with a plausible length.
  EXPECT_EQ(GetPictureInfo(reinterpret_cast<const char*>(doc.data()), -1, 1, &info), 2);
  EXPECT_EQ(GetPictureInfo(nullptr, 100, 1, &info), 2);
}

TEST(GetPictureInfo, FilesThatCannotBeRead) {
  testing::TempDir dir;
  Bytes doc = cases::PlainDocument(4, 4);
  // These 88 bytes include the width and height, yet file mode refuses them; one more byte is
  // enough.
  Bytes small(doc.begin(), doc.begin() + 88);
  std::string smallPath = dir.Write("88.qln", small);
  std::string exactPath = dir.Write("89.qln", Bytes(doc.begin(), doc.begin() + 89));
  ASSERT_EQ(mkdir((dir.path() + "/folder.qln").c_str(), 0700), 0);

  struct Case {
    const char* name;
    std::string path;
    std::int32_t code;
  } cases[] = {
      {"missing", dir.path() + "/missing.qln", 6},
      {"directory", dir.path() + "/folder.qln", 6},
      {"88 bytes", smallPath, 6},
      {"89 bytes", exactPath, 0},
  };
  for (const Case& c : cases) {
    PictureInfo info = Poisoned();
    EXPECT_EQ(GetPictureInfo(c.path.c_str(), 0, 0, &info), c.code) << c.name;
    if (c.code == 6) EXPECT_TRUE(IsPoisoned(info)) << c.name;
  }
  PictureInfo info = Poisoned();
  // A null path counts as an unreadable file, unlike the null buffer in memory mode, which gives
  // 2.
  EXPECT_EQ(GetPictureInfo(nullptr, 0, 0, &info), 6);
}

TEST(GetPictureInfo, MappingThatFails) {
  testing::TempDir dir;
  std::string path = dir.Write("doc.qln", cases::PlainDocument(4, 4));
  platform::ArmFault(platform::Fault::kFileView, 1);
  PictureInfo info = Poisoned();
  EXPECT_EQ(GetPictureInfo(path.c_str(), 0, 0, &info), 6);
  EXPECT_TRUE(IsPoisoned(info));
  platform::DisarmFaults();
  // The same path succeeds once the fault is gone, so the 6 above came from the mapping and not
  // from the document.
  EXPECT_EQ(GetPictureInfo(path.c_str(), 0, 0, &info), 0);
}

}  // namespace
}  // namespace oxlun

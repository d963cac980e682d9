// The shipped native library, loaded and called the way a POSIX host does.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "plugin/exports.h"
#include "tests/cases/picture_cases.h"
#include "tests/cases/picture_info_cases.h"
#include "tests/cases/preview_cases.h"
#include "tests/test_files.h"

namespace {

// Reads the names from a text file, one per line, and skips blank lines. A file that can't be
// opened gives an empty set, which the caller must rule out before comparing.
std::set<std::string> ExpectedExports() {
  std::set<std::string> names;
  std::ifstream in(OXLUN_EXPECTED_EXPORTS);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) names.insert(line);
  }
  return names;
}

// Defined function symbols of the library's dynamic table.
std::set<std::string> ExportedFunctions() {
  std::set<std::string> names;
  // `-D` lists the dynamic table, the one dlsym searches, and `--defined-only` leaves out the
  // symbols the library merely imports.
  std::string command = std::string("nm -D --defined-only ") + OXLUN_LIBRARY_PATH;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char type = 0;
    char name[400] = {};
    // A line such as `0000000000001139 T GetPreview` gives type `T` and name `GetPreview`. The
    // address is matched by `%*s`, which sscanf doesn't count, so a full match returns 2. The
    // width 399 leaves room for the terminator in `name`. `T` is a global function and `W` a weak
    // one; data symbols carry other letters and are dropped.
    if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && (type == 'T' || type == 'W')) {
      names.insert(name);
    }
  }
  pclose(pipe);
  return names;
}

TEST(SharedLibrary, ExportsExactlyThePluginFunctions) {
  std::set<std::string> expected = ExpectedExports();
  // Without this, an unreadable list and an nm that printed nothing would compare as two equal
  // empty sets.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ExportedFunctions(), expected);
}

TEST(SharedLibrary, PictureInfoLayout) {
  // Checked while the test compiles, so a changed layout stops the build rather than failing at
  // run time.
  static_assert(sizeof(PictureInfo) == 32);
  static_assert(offsetof(PictureInfo, colourDepth) == 20);
  static_assert(offsetof(PictureInfo, textInfo) == 24);
}

TEST(SharedLibrary, GetPictureInfoThroughDlopen) {
  // RTLD_NOW resolves the library's undefined symbols here, so a missing one fails the load and
  // not a later call.
  void* library = dlopen(OXLUN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // decltype takes the signature from the header without evaluating the operand, so the function
  // called is the one dlsym finds.
  auto getPictureInfo = reinterpret_cast<decltype(&GetPictureInfo)>(dlsym(library, "GetPictureInfo"));
  ASSERT_NE(getPictureInfo, nullptr);

  oxlun::testing::TempDir dir;
  for (const auto& c : oxlun::cases::PictureInfoCases()) {
    SCOPED_TRACE(c.name);
    PictureInfo info;
    // The last flag picks the source: 1 with a length for bytes in memory, 0 with length 0 for a
    // path. The fields are compared whatever the code, so a case expecting an error also has to
    // state its width and height.
    EXPECT_EQ(getPictureInfo(reinterpret_cast<const char*>(c.document.data()),
                             static_cast<OxlunLength>(c.document.size()), 1, &info),
              c.code);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.colourDepth, 24);
    std::string path = dir.Write("case.qln", c.document);
    EXPECT_EQ(getPictureInfo(path.c_str(), 0, 0, &info), c.code);
    EXPECT_EQ(info.width, c.width);
  }
  dlclose(library);
}

TEST(SharedLibrary, ProbeAndPreviewThroughDlopen) {
  void* library = dlopen(OXLUN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto getPluginInfo = reinterpret_cast<decltype(&GetPluginInfo)>(dlsym(library, "GetPluginInfo"));
  auto isSupported = reinterpret_cast<decltype(&IsSupported)>(dlsym(library, "IsSupported"));
  auto getPreview = reinterpret_cast<decltype(&GetPreview)>(dlsym(library, "GetPreview"));
  ASSERT_NE(getPluginInfo, nullptr);
  ASSERT_NE(isSupported, nullptr);
  ASSERT_NE(getPreview, nullptr);

  char pattern[16];
  // 6 is the five characters of `*.QLN` and the terminating null.
  EXPECT_EQ(getPluginInfo(2, pattern, sizeof pattern), 6);
  EXPECT_STREQ(pattern, "*.QLN");

  const oxlun::cases::PreviewCase c = oxlun::cases::PreviewCases().front();
  // One integer argument carries either the address of the document's bytes or, below, an open
  // file descriptor.
  EXPECT_EQ(isSupported(nullptr, reinterpret_cast<OxlunProbe>(c.document.data())), -1);
  oxlun::testing::TempDir dir;
  std::string path = dir.Write("doc.qln", c.document);
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(isSupported(nullptr, static_cast<OxlunProbe>(fd)), -1);
  close(fd);

  // Blocks are malloc addresses the host frees.
  OxlunHandle info = nullptr, bits = nullptr;
  // Fatal on a mismatch, because both blocks are dereferenced next.
  ASSERT_EQ(getPreview(path.c_str(), 0, 0, &info, &bits, nullptr, 0), c.code);
  // Compares a single byte, so it holds only for a preview less than 256 wide.
  EXPECT_EQ(static_cast<std::uint8_t*>(info)[4], c.width);
  EXPECT_EQ(oxlun::builder::Bytes(static_cast<std::uint8_t*>(bits),
                                  static_cast<std::uint8_t*>(bits) + c.bits.size()),
            c.bits);
  free(info);
  free(bits);
  dlclose(library);
}

TEST(SharedLibrary, GetPictureThroughDlopen) {
  void* library = dlopen(OXLUN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto getPicture = reinterpret_cast<decltype(&GetPicture)>(dlsym(library, "GetPicture"));
  ASSERT_NE(getPicture, nullptr);
  for (const auto& c : oxlun::cases::PictureCases()) {
    SCOPED_TRACE(c.name);
    OxlunHandle info = nullptr, bits = nullptr;
    EXPECT_EQ(getPicture(reinterpret_cast<const char*>(c.document.data()),
                         static_cast<OxlunLength>(c.document.size()), 1, &info, &bits, nullptr, 0),
              c.code);
    if (c.handles) {
      ASSERT_NE(bits, nullptr);
      const auto* rows = static_cast<const std::uint8_t*>(bits);
      EXPECT_EQ(oxlun::builder::Bytes(rows, rows + c.rows.size()), c.rows);
    }
    // A case that yields no blocks leaves these null, and free() accepts null.
    std::free(info);  // the host's to free, with free()
    std::free(bits);
  }
  // Comes last, since `getPicture` points into the library and can't be called once it is
  // unloaded.
  dlclose(library);
}

}  // namespace

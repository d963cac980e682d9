// Registering the plug-in, probing files and taking thumbnails, the way a
// viewer does it, through OXLUN.spi under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "builder/document_builder.h"
#include "builder/painting.h"
#include "tests/cases/picture_cases.h"
#include "tests/cases/picture_info_cases.h"
#include "tests/cases/preview_cases.h"
#include "tests/wine/host_blocks.h"
#include "tests/wine/host_library.h"

namespace oxlun::host {
namespace {

using builder::Bytes;

class ProbePreviewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { plugin_ = LoadPlugin(); }
  void SetUp() override {
    ASSERT_NE(plugin_.module, nullptr) << "cannot load " << PluginPath();
    ASSERT_NE(plugin_.getPluginInfo, nullptr);
    ASSERT_NE(plugin_.isSupported, nullptr);
    ASSERT_NE(plugin_.getPreview, nullptr);
  }
  static Plugin plugin_;
};
Plugin ProbePreviewTest::plugin_;

const char* const kInformation[] = {
    "00IN",
    "OXLUN - plugin for Quillborn .qln file v0.11",
    "*.QLN",
    "Quillborn .qln file",
};

TEST_F(ProbePreviewTest, PluginInformation) {
  for (std::int32_t number = 0; number < 4; ++number) {
    char buf[256];
    std::memset(buf, 'x', sizeof buf);
    const std::size_t length = std::strlen(kInformation[number]);
    EXPECT_EQ(plugin_.getPluginInfo(number, buf, sizeof buf), static_cast<std::int32_t>(length + 1));
    EXPECT_STREQ(buf, kInformation[number]);
    EXPECT_EQ(buf[length + 1], 'x');
  }
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(plugin_.getPluginInfo(0, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 4), std::string("00\0x", 4));
  EXPECT_EQ(plugin_.getPluginInfo(1, buf, 1), 1);
  EXPECT_EQ(std::string(buf, 2), std::string("\0" "0", 2));
  std::memset(buf, 'x', sizeof buf);
  for (std::int32_t buflen : {0, -1}) EXPECT_EQ(plugin_.getPluginInfo(2, buf, buflen), 0);
  for (std::int32_t number : {4, -1}) EXPECT_EQ(plugin_.getPluginInfo(number, buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'x'));
}

// The host's buffer of a file's first bytes; a pointer is told from a handle
// by its address, so the buffer must lie above the low megabyte.
class FirstBytes {
 public:
  explicit FirstBytes(const Bytes& file)
      : data_(static_cast<char*>(VirtualAlloc(nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {
    if (data_ != nullptr) std::memcpy(data_, file.data(), file.size() < kSize ? file.size() : kSize);
  }
  ~FirstBytes() {
    if (data_ != nullptr) VirtualFree(data_, 0, MEM_RELEASE);
  }
  char* data() const { return data_; }
  OxlunProbe probe() const { return reinterpret_cast<OxlunProbe>(data_); }
  static constexpr std::size_t kSize = 2048;

 private:
  char* data_;
};

TEST_F(ProbePreviewTest, ProbeWithFirstBytes) {
  Bytes doc = cases::PlainDocument(8, 8);
  FirstBytes buffer(doc);
  ASSERT_NE(buffer.data(), nullptr);
  ASSERT_GT(buffer.probe(), OxlunProbe{0xFFFFF});
  EXPECT_EQ(plugin_.isSupported("doc.qln", buffer.probe()), -1);
  buffer.data()[7] = '\x7F';
  EXPECT_EQ(plugin_.isSupported("doc.qln", buffer.probe()), -1);
  buffer.data()[6] = 'X';
  EXPECT_EQ(plugin_.isSupported("doc.qln", buffer.probe()), 0);
}

HANDLE OpenForHost(const std::string& path, DWORD access) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

OxlunProbe AsProbe(HANDLE h) { return reinterpret_cast<OxlunProbe>(h); }

TEST_F(ProbePreviewTest, ProbeWithAnOpenHandle) {
  TempFolder folder;
  Bytes doc = cases::PlainDocument(8, 8);
  const std::string path = folder.File("doc.qln");
  ASSERT_TRUE(builder::WriteFile(path, doc));
  HANDLE h = OpenForHost(path, GENERIC_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_LE(AsProbe(h), OxlunProbe{0xFFFFF});

  ASSERT_EQ(SetFilePointer(h, 41, nullptr, FILE_BEGIN), 41u);
  EXPECT_EQ(plugin_.isSupported(path.c_str(), AsProbe(h)), -1);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 41u);
  // Still open, and reading on from where the host left it.
  char next = 0;
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(h, &next, 1, &read, nullptr));
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(static_cast<std::uint8_t>(next), doc[41]);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(ProbePreviewTest, ProbeHandlesThatAreRefused) {
  TempFolder folder;
  Bytes magic = cases::Padded(cases::Text("QUILDOC"), 89);
  ASSERT_TRUE(builder::WriteFile(folder.File("89.qln"), magic));
  ASSERT_TRUE(builder::WriteFile(folder.File("88.qln"), Bytes(magic.begin(), magic.begin() + 88)));
  struct Case {
    const char* name;
    DWORD access;
    std::int32_t result;
  } cases[] = {
      {"89.qln", GENERIC_READ, -1},
      {"88.qln", GENERIC_READ, 0},
      // Its size can be taken, but it can't be mapped without read access.
      {"89.qln", FILE_READ_ATTRIBUTES, 0},
  };
  for (const Case& c : cases) {
    HANDLE h = OpenForHost(folder.File(c.name), c.access);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.name;
    if (c.access == FILE_READ_ATTRIBUTES) EXPECT_EQ(GetFileSize(h, nullptr), 89u);
    EXPECT_EQ(plugin_.isSupported(nullptr, AsProbe(h)), c.result) << c.name << " " << c.access;
    EXPECT_TRUE(CloseHandle(h));
  }
  // The largest handle value, which nothing here has open.
  EXPECT_EQ(plugin_.isSupported(nullptr, 0x000FFFFF), 0);
}

TEST_F(ProbePreviewTest, PreviewFromMemoryAndFromFile) {
  TempFolder folder;
  for (const cases::PreviewCase& c : cases::PreviewCases()) {
    SCOPED_TRACE(c.name);
    HostBitmap fromMemory;
    EXPECT_EQ(plugin_.getPreview(reinterpret_cast<const char*>(c.document.data()),
                                 static_cast<OxlunLength>(c.document.size()), 1, &fromMemory.info,
                                 &fromMemory.bits, nullptr, 0),
              c.code);
    if (c.code == 0) {
      ExpectBlocksAndFree(fromMemory, c.width, c.height, c.bits, 0);
    } else {
      EXPECT_TRUE(fromMemory.Untouched());
    }

    const std::string path = folder.File("case.qln");
    ASSERT_TRUE(builder::WriteFile(path, c.document));
    HostBitmap fromFile;
    EXPECT_EQ(plugin_.getPreview(path.c_str(), 5, 0, &fromFile.info, &fromFile.bits, nullptr, 0),
              c.code);
    if (c.code == 0) {
      ExpectBlocksAndFree(fromFile, c.width, c.height, c.bits, 0);
    } else {
      EXPECT_TRUE(fromFile.Untouched());
    }
  }
}

// A viewer's whole sequence on one file: register, recognise, size it up and
// take its thumbnail, freeing what it is given.
TEST_F(ProbePreviewTest, HostSequenceOnOneFile) {
  builder::PaintingOptions options;
  options.width = 640;
  options.height = 400;
  options.layers = 4;
  options.previewMax = 160;
  const builder::DocumentSpec spec = builder::MakePainting(options);
  const Bytes doc = builder::BuildDocument(spec);
  TempFolder folder;
  const std::string path = folder.File("painting.qln");
  ASSERT_TRUE(builder::WriteFile(path, doc));

  // Registering: the kind, then the one pattern and name pair.
  char info[4][256];
  for (std::int32_t number = 0; number < 4; ++number) {
    ASSERT_GT(plugin_.getPluginInfo(number, info[number], sizeof info[number]), 0) << number;
  }
  EXPECT_STREQ(info[0], "00IN");
  EXPECT_STREQ(info[2], "*.QLN");
  EXPECT_EQ(plugin_.getPluginInfo(4, info[0], sizeof info[0]), 0);

  // Recognising: the first 2 KiB, then the open file.
  HANDLE h = OpenForHost(path, GENERIC_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FirstBytes first(Bytes{});
  ASSERT_NE(first.data(), nullptr);
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(h, first.data(), FirstBytes::kSize, &read, nullptr));
  ASSERT_EQ(read, FirstBytes::kSize);
  EXPECT_EQ(plugin_.isSupported(path.c_str(), first.probe()), -1);
  EXPECT_EQ(plugin_.isSupported(path.c_str(), AsProbe(h)), -1);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), FirstBytes::kSize);
  EXPECT_TRUE(CloseHandle(h));

  PictureInfo picture;
  ASSERT_EQ(plugin_.getPictureInfo(path.c_str(), 0, 0, &picture), 0);
  EXPECT_EQ(picture.width, 640);
  EXPECT_EQ(picture.height, 400);
  EXPECT_EQ(picture.colourDepth, 24);

  HostBitmap composite;
  ASSERT_EQ(plugin_.getPicture(path.c_str(), 0, 0, &composite.info, &composite.bits, nullptr, 0), 0);
  ExpectBlocksAndFree(composite, 640, 400, cases::ReferencePicture(spec, SIZE_MAX), 4);

  HostBitmap preview;
  ASSERT_EQ(plugin_.getPreview(path.c_str(), 0, 0, &preview.info, &preview.bits, nullptr, 0), 0);
  ExpectBlocksAndFree(preview, spec.previewWidth, spec.previewHeight,
                      cases::PreviewRows(spec.previewPixels, spec.previewWidth, spec.previewHeight), 0);
}

}  // namespace
}  // namespace oxlun::host

// Registering the plug-in, probing files and taking thumbnails, the way a
// viewer does it, through the plain and the W exports under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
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

// Exercises the registration strings, the file probe and the preview export, running every test
// once with ANSI names and once with UTF-16 names. The base suite loads the plug-in once and
// supplies exports(), which routes a call to the chosen form. A probe value is either the address
// of a buffer of first bytes or an open handle, and the tests check which side of 0xFFFFF it falls
// on before relying on it. Returned blocks are compared with the case tables and freed by the
// check itself, while a failed call must leave both slots untouched. The last test chains the
// calls on one file in a viewer's order.
class ProbePreviewTest : public BothFormsTest {};
OXLUN_BOTH_FORMS(ProbePreviewTest);

// Indexed by the number passed to the export: 0 is the kind, 1 the description, then one pattern
// and name pair. The loops below run to 4, so a new entry needs those bounds and the out-of-range
// checks changed too.
const char* const kInformation[] = {
    "00IN",
    "OXLUN - plugin for Quillborn .qln file v0.11",
    "*.QLN",
    "Quillborn .qln file",
};

// The table in the form's characters; buflen counts characters, not bytes.
template <typename Char>
void ExpectPluginInformation(std::int32_t(OXLUN_CALL* getPluginInfo)(std::int32_t, Char*, std::int32_t)) {
  using Text = std::basic_string<Char>;
  // Takes an explicit length because some expected texts contain a NUL in the middle, where a
  // plain string conversion would stop.
  auto widen = [](const char* text, std::size_t n) {
    Text out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<Char>(text[i]));
    return out;
  };
  const Char x = static_cast<Char>('x');
  for (std::int32_t number = 0; number < 4; ++number) {
    Char buf[256];
    std::fill(std::begin(buf), std::end(buf), x);
    const std::size_t length = std::strlen(kInformation[number]);
    // The result counts the terminator: "00IN" has 4 characters and returns 5.
    EXPECT_EQ(getPluginInfo(number, buf, 256), static_cast<std::int32_t>(length + 1));
    EXPECT_EQ(Text(buf), widen(kInformation[number], length));
    // The character after the terminator must keep its filler. For "00IN" the NUL sits at index 4
    // and index 5 is still 'x', so the export doesn't clear the rest of the buffer.
    EXPECT_EQ(buf[length + 1], x);
  }
  Char buf[8];
  std::fill(std::begin(buf), std::end(buf), x);
  // A short buffer truncates but still terminates: with room for 3, the call stores '0', '0' and
  // NUL, returns 3 and leaves the fourth character as 'x'.
  EXPECT_EQ(getPluginInfo(0, buf, 3), 3);
  EXPECT_EQ(Text(buf, 4), widen("00\0x", 4));
  EXPECT_EQ(getPluginInfo(1, buf, 1), 1);
  // Room for 1 holds just the terminator, so the second character is still the '0' from the call
  // before. The literal is split because "\00" would be read as a single octal escape.
  EXPECT_EQ(Text(buf, 2), widen("\0" "0", 2));
  // Refilled so that the comparison after the refused calls shows they wrote nothing, whether the
  // length or the number was out of range.
  std::fill(std::begin(buf), std::end(buf), x);
  for (std::int32_t buflen : {0, -1}) EXPECT_EQ(getPluginInfo(2, buf, buflen), 0);
  for (std::int32_t number : {4, -1}) EXPECT_EQ(getPluginInfo(number, buf, 8), 0);
  EXPECT_EQ(Text(buf, 8), Text(8, x));
}

TEST_P(ProbePreviewTest, PluginInformation) {
  // Uses the raw function pointers, since the wrapper in Exports always passes a 256-character
  // buffer and could not test short or non-positive lengths. The pointer's type also selects Char.
  if (GetParam() == NameForm::kAnsi) {
    ExpectPluginInformation(plugin_.getPluginInfo);
  } else {
    ExpectPluginInformation(plugin_.getPluginInfoW);
  }
}

// The host's buffer of a file's first bytes; a pointer is told from a handle
// by its address, so the buffer must lie above the low megabyte.
class FirstBytes {
 public:
  // Fresh pages are zero-filled, so a file shorter than 2048 bytes is followed by zeros, and a
  // longer one is cut. If the allocation fails data_ stays null, which a test must check before
  // using the buffer.
  explicit FirstBytes(const Bytes& file)
      : data_(static_cast<char*>(VirtualAlloc(nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {
    if (data_ != nullptr) std::memcpy(data_, file.data(), file.size() < kSize ? file.size() : kSize);
  }
  ~FirstBytes() {
    // MEM_RELEASE requires a size of 0 and the address that VirtualAlloc returned, so data_ must
    // not be moved.
    if (data_ != nullptr) VirtualFree(data_, 0, MEM_RELEASE);
  }
  char* data() const { return data_; }
  OxlunProbe probe() const { return reinterpret_cast<OxlunProbe>(data_); }
  static constexpr std::size_t kSize = 2048;

 private:
  char* data_;
};

TEST_P(ProbePreviewTest, ProbeWithFirstBytes) {
  Bytes doc = cases::PlainDocument(8, 8);
  FirstBytes buffer(doc);
  ASSERT_NE(buffer.data(), nullptr);
  ASSERT_GT(buffer.probe(), OxlunProbe{0xFFFFF});
  // The test creates no file of this name, so the answer has to come from the buffer.
  const HostPath name(L"doc.qln");
  EXPECT_EQ(exports().IsSupported(exports().Name(name), buffer.probe()), -1);
  // The recognised text QUILDOC fills bytes 0 to 6. Changing byte 7 must not matter, while
  // changing byte 6 below must turn the answer into 0.
  buffer.data()[7] = '\x7F';
  EXPECT_EQ(exports().IsSupported(exports().Name(name), buffer.probe()), -1);
  buffer.data()[6] = 'X';
  EXPECT_EQ(exports().IsSupported(exports().Name(name), buffer.probe()), 0);
}

// Opens existing files only and returns INVALID_HANDLE_VALUE on failure. The caller picks the
// access so that a handle without read rights can be probed too, and must close the handle.
HANDLE OpenForHost(const HostPath& path, DWORD access) {
  return CreateFileW(path.wide().c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

OxlunProbe AsProbe(HANDLE h) { return reinterpret_cast<OxlunProbe>(h); }

TEST_P(ProbePreviewTest, ProbeWithAnOpenHandle) {
  TempFolder folder;
  Bytes doc = cases::PlainDocument(8, 8);
  const HostPath path = folder.File(L"doc.qln");
  ASSERT_TRUE(WriteHostFile(path, doc));
  HANDLE h = OpenForHost(path, GENERIC_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A handle above this limit would be taken for a buffer address, and the test would exercise the
  // wrong path.
  ASSERT_LE(AsProbe(h), OxlunProbe{0xFFFFF});

  // A position other than the start reveals a probe that rewinds the handle or reads through it
  // without restoring the position.
  ASSERT_EQ(SetFilePointer(h, 41, nullptr, FILE_BEGIN), 41u);
  EXPECT_EQ(exports().IsSupported(exports().Name(path), AsProbe(h)), -1);
  // Moving by 0 from the current position reports it without changing it.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 41u);
  // Still open, and reading on from where the host left it.
  char next = 0;
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(h, &next, 1, &read, nullptr));
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(static_cast<std::uint8_t>(next), doc[41]);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_P(ProbePreviewTest, ProbeHandlesThatAreRefused) {
  TempFolder folder;
  Bytes magic = cases::Padded(cases::Text("QUILDOC"), 89);
  ASSERT_TRUE(WriteHostFile(folder.File(L"89.qln"), magic));
  // The same bytes less the last one, so the differing results for 89 and 88 come from the length
  // alone.
  ASSERT_TRUE(WriteHostFile(folder.File(L"88.qln"), Bytes(magic.begin(), magic.begin() + 88)));
  struct Case {
    const wchar_t* name;
    DWORD access;
    std::int32_t result;
  } cases[] = {
      {L"89.qln", GENERIC_READ, -1},
      {L"88.qln", GENERIC_READ, 0},
      // Its size can be taken, but it can't be mapped without read access.
      {L"89.qln", FILE_READ_ATTRIBUTES, 0},
  };
  for (const Case& c : cases) {
    HANDLE h = OpenForHost(folder.File(c.name), c.access);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.name;
    // Shows that the size is available through this handle, so the refusal that follows can't be
    // put down to a failed size query.
    if (c.access == FILE_READ_ATTRIBUTES) EXPECT_EQ(GetFileSize(h, nullptr), 89u);
    // With a null name there is nothing to open, so the verdict rests on the handle.
    EXPECT_EQ(exports().IsSupported(nullptr, AsProbe(h)), c.result) << c.name << " " << c.access;
    EXPECT_TRUE(CloseHandle(h));
  }
  // The largest handle value, which nothing here has open.
  EXPECT_EQ(exports().IsSupported(nullptr, 0x000FFFFF), 0);
}

TEST_P(ProbePreviewTest, PreviewFromMemoryAndFromFile) {
  TempFolder folder;
  for (const cases::PreviewCase& c : cases::PreviewCases()) {
    SCOPED_TRACE(c.name);
    HostBitmap fromMemory;
    EXPECT_EQ(exports().GetPreview(c.document.data(), static_cast<OxlunLength>(c.document.size()), 1,
                                   &fromMemory.info, &fromMemory.bits),
              c.code);
    if (c.code == 0) {
      ExpectBlocksAndFree(fromMemory, c.width, c.height, c.bits, 0);
    } else {
      EXPECT_TRUE(fromMemory.Untouched());
    }

    // The name is reused for each case. WriteHostFile truncates an existing file, so a longer
    // earlier document leaves no tail behind.
    const HostPath path = folder.File(L"case.qln");
    ASSERT_TRUE(WriteHostFile(path, c.document));
    HostBitmap fromFile;
    // The 5 is an arbitrary length: a file-mode call must give the same result as the memory call
    // whatever it holds.
    EXPECT_EQ(exports().GetPreview(path, 5, 0, &fromFile.info, &fromFile.bits), c.code);
    if (c.code == 0) {
      ExpectBlocksAndFree(fromFile, c.width, c.height, c.bits, 0);
    } else {
      EXPECT_TRUE(fromFile.Untouched());
    }
  }
}

// A viewer's whole sequence on one file: register, recognise, size it up and
// take its thumbnail, freeing what it is given.
TEST_P(ProbePreviewTest, HostSequenceOnOneFile) {
  const builder::PaintingOptions options{
      .width = 640, .height = 400, .layers = 4, .previewMax = 160};
  const builder::DocumentSpec spec = builder::MakePainting(options);
  const Bytes doc = builder::BuildDocument(spec);
  TempFolder folder;
  const HostPath path = folder.File(L"painting.qln");
  ASSERT_TRUE(WriteHostFile(path, doc));

  // Registering: the kind, then the one pattern and name pair.
  std::string info[4];
  for (std::int32_t number = 0; number < 4; ++number) {
    ASSERT_GT(exports().GetPluginInfo(number, info[number]), 0) << number;
  }
  EXPECT_EQ(info[0], "00IN");
  EXPECT_EQ(info[2], "*.QLN");
  std::string beyond;
  EXPECT_EQ(exports().GetPluginInfo(4, beyond), 0);

  // Recognising: the first 2 KiB, then the open file.
  HANDLE h = OpenForHost(path, GENERIC_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Starts as zeros and is then filled by ReadFile, as a host would do it. The read must return
  // the full 2048 bytes, so the painting has to be at least that long.
  FirstBytes first(Bytes{});
  ASSERT_NE(first.data(), nullptr);
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(h, first.data(), FirstBytes::kSize, &read, nullptr));
  ASSERT_EQ(read, FirstBytes::kSize);
  EXPECT_EQ(exports().IsSupported(exports().Name(path), first.probe()), -1);
  // The handle now stands at 2048, past the recognised text, so the probe must look at the file's
  // start regardless of the position and leave it at 2048.
  EXPECT_EQ(exports().IsSupported(exports().Name(path), AsProbe(h)), -1);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), FirstBytes::kSize);
  EXPECT_TRUE(CloseHandle(h));

  PictureInfo picture;
  ASSERT_EQ(exports().GetPictureInfo(path, 0, 0, &picture), 0);
  EXPECT_EQ(picture.width, 640);
  EXPECT_EQ(picture.height, 400);
  EXPECT_EQ(picture.colourDepth, 24);

  HostBitmap composite;
  ASSERT_EQ(exports().GetPicture(path, 0, 0, &composite.info, &composite.bits), 0);
  ExpectBlocksAndFree(composite, 640, 400, cases::ReferencePicture(spec, SIZE_MAX), 4);

  HostBitmap preview;
  ASSERT_EQ(exports().GetPreview(path, 0, 0, &preview.info, &preview.bits), 0);
  ExpectBlocksAndFree(preview, spec.previewWidth, spec.previewHeight,
                      cases::PreviewRows(spec.previewPixels, spec.previewWidth, spec.previewHeight), 0);
}

}  // namespace
}  // namespace oxlun::host

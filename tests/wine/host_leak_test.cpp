// What a viewer lends the plug-in and expects back, under Wine: after a few
// hundred file-mode calls, failing ones among them, the process holds no more
// handles and mapped views than before; and documents that claim the largest
// sizes are refused without the plug-in touching gigabytes.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "builder/document_builder.h"
#include "tests/cases/file_cases.h"
#include "tests/cases/large_cases.h"
#include "tests/wine/host_blocks.h"
#include "tests/wine/host_library.h"
#include "tests/wine/working_set.h"

namespace oxlun::host {
namespace {

using builder::Bytes;

// Handle values are multiples of 4, handed out lowest free slot first, so a
// leak lands well inside this range.
constexpr std::uintptr_t kHandleValuesScanned = 4096;

int CountOpenHandles() {
  int n = 0;
  for (std::uintptr_t i = 1; i <= kHandleValuesScanned; ++i) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(i * 4), &flags)) ++n;
  }
  return n;
}

// Each view of a file is one allocation of mapped memory.
int CountMappedViews() {
  int n = 0;
  MEMORY_BASIC_INFORMATION region;
  const char* at = nullptr;
  while (VirtualQuery(at, &region, sizeof region) == sizeof region) {
    if (region.Type == MEM_MAPPED && region.BaseAddress == region.AllocationBase) ++n;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return n;
}

// What the process holds. Wine's GetProcessHandleCount says 0 whatever is
// open, so the handles are also counted one by one.
struct Held {
  DWORD handleCount = 0;
  int openHandles = 0;
  int mappedViews = 0;
  bool operator==(const Held&) const = default;
};

void PrintTo(const Held& held, std::ostream* out) {
  *out << "{handle count " << held.handleCount << ", open handles " << held.openHandles
       << ", mapped views " << held.mappedViews << "}";
}

Held Holding() {
  Held held;
  GetProcessHandleCount(GetCurrentProcess(), &held.handleCount);
  held.openHandles = CountOpenHandles();
  held.mappedViews = CountMappedViews();
  return held;
}

// Frees whichever blocks a call stored in the slots, as a host does.
void FreeReceived(HostBitmap& bitmap) {
  if (bitmap.info != HostBitmap::kInfoBefore && bitmap.info != nullptr) {
    EXPECT_EQ(LocalFree(bitmap.info), nullptr);
  }
  if (bitmap.bits != HostBitmap::kBitsBefore && bitmap.bits != nullptr) {
    EXPECT_EQ(LocalFree(bitmap.bits), nullptr);
  }
}

class LeakTest : public BothFormsTest {
 protected:
  void SetUp() override {
    BothFormsTest::SetUp();
    if (HasFatalFailure()) return;
    for (const cases::FileCase& c : files_) {
      if (c.kind == cases::FileCase::Kind::kFile) {
        ASSERT_TRUE(WriteHostFile(folder_.File(Wide(c.name)), c.bytes)) << c.name;
      } else if (c.kind == cases::FileCase::Kind::kDirectory) {
        ASSERT_TRUE(CreateDirectoryW(folder_.File(Wide(c.name)).wide().c_str(), nullptr)) << c.name;
      }
    }
  }

  static std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

  // The file opened the way a host opens it to probe; folders need backup
  // semantics to be opened at all.
  HANDLE OpenForProbe(const cases::FileCase& c, DWORD access) const {
    const DWORD flags = c.kind == cases::FileCase::Kind::kDirectory ? FILE_FLAG_BACKUP_SEMANTICS : 0;
    return CreateFileW(folder_.File(Wide(c.name)).wide().c_str(), access, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, flags, nullptr);
  }

  // Every entry point once on every file, plus a probe through a handle that
  // can't be mapped. Returns how many calls answered other than expected.
  int CallEverything() const {
    int wrong = 0;
    auto check = [&wrong](std::int32_t got, std::int32_t want, const std::string& what) {
      if (got == want) return;
      ++wrong;
      ADD_FAILURE() << what << ": " << got << " instead of " << want;
    };
    for (const cases::FileCase& c : files_) {
      const HostPath path = folder_.File(Wide(c.name));
      PictureInfo info;
      check(exports().GetPictureInfo(path, 0, 0, &info), c.info, "GetPictureInfo " + c.name);
      HostBitmap picture;
      check(exports().GetPicture(path, 0, 0, &picture.info, &picture.bits), c.picture,
            "GetPicture " + c.name);
      FreeReceived(picture);
      HostBitmap preview;
      check(exports().GetPreview(path, 0, 0, &preview.info, &preview.bits), c.preview,
            "GetPreview " + c.name);
      FreeReceived(preview);
      if (c.kind == cases::FileCase::Kind::kMissing) continue;
      HANDLE h = OpenForProbe(c, GENERIC_READ);
      if (h == INVALID_HANDLE_VALUE) {
        check(0, 1, "opening " + c.name);
        continue;
      }
      check(exports().IsSupported(nullptr, reinterpret_cast<OxlunProbe>(h)), c.probe,
            "IsSupported " + c.name);
      CloseHandle(h);
    }
    // Its size can be taken, but it can't be mapped without read access.
    HANDLE h = OpenForProbe(files_.front(), FILE_READ_ATTRIBUTES);
    if (h != INVALID_HANDLE_VALUE) {
      check(exports().IsSupported(nullptr, reinterpret_cast<OxlunProbe>(h)), 0,
            "IsSupported without read access");
      CloseHandle(h);
    }
    return wrong;
  }

  TempFolder folder_;
  const std::vector<cases::FileCase> files_ = cases::FileCases();
};
OXLUN_BOTH_FORMS(LeakTest);

TEST_P(LeakTest, FileModeCallsGiveBackEveryHandleAndView) {
  // Wine opens some handles of its own on first use.
  ASSERT_EQ(CallEverything(), 0);
  const Held before = Holding();

  // The counts see one more handle and one more view.
  HANDLE file = OpenForProbe(files_.front(), GENERIC_READ);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(CountOpenHandles(), before.openHandles + 2);
  EXPECT_EQ(CountMappedViews(), before.mappedViews + 1);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(file);
  ASSERT_EQ(Holding(), before);

  // 36 calls a round.
  for (int round = 0; round < 12 && !HasFailure(); ++round) {
    EXPECT_EQ(CallEverything(), 0) << "round " << round;
  }
  EXPECT_EQ(Holding(), before);
}



struct LargeDocument {
  const char* name;
  Bytes bytes;
  std::int32_t width, height;  // what GetPictureInfo reports
  std::int32_t picture, preview;
};

std::vector<LargeDocument> LargeDocuments() {
  std::vector<LargeDocument> docs;
  // The scratch size doesn't fit 32 bits; the preview can't be in the document.
  docs.push_back({"65535 x 65535 with a 65535 x 65535 preview",
                  builder::BuildDocument(cases::HugePreviewClaim(65535)), 65535, 65535, 4, 3});
  docs.push_back({"65535 x 65535 with 65535 tiny layers",
                  builder::BuildDocument(cases::TinyLayers(65535, 0)),
                  65535, 65535, 4, 2});
  docs.push_back({"65535 tiny layers claimed, the last one absent",
                  builder::BuildDocument(cases::TinyLayers(1, 1)), 1, 1, 3, 2});
  builder::DocumentSpec shortTable = cases::SmallPainting();
  shortTable.layerCount = 65535;
  docs.push_back({"65535 layers claimed, 3 in the table", builder::BuildDocument(shortTable),
                  shortTable.width, shortTable.height, 3, 0});
  return docs;
}

// Both forms in one test, so that one measurement covers them before the
// check of the measure itself raises the peak.
class LargeDocumentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { plugin_ = LoadPlugin(); }
  void SetUp() override { ASSERT_NE(plugin_.module, nullptr) << "cannot load " << PluginPath(); }
  static inline Plugin plugin_;
};

TEST_F(LargeDocumentTest, RefusedWithoutTouchingGigabytes) {
  TempFolder folder;
  const std::vector<LargeDocument> docs = LargeDocuments();
  const HostPath path = folder.File(L"large.qln");

  const WorkingSet before = MeasureWorkingSet();
  ASSERT_GT(before.peak, 0u) << "no peak working set reported";
  for (NameForm form : {NameForm::kAnsi, NameForm::kWide}) {
    const Exports exports(plugin_, form);
    ASSERT_TRUE(exports.Complete());
    SCOPED_TRACE(form == NameForm::kAnsi ? "plain form" : "W form");
    for (const LargeDocument& doc : docs) {
      SCOPED_TRACE(doc.name);
      ASSERT_TRUE(WriteHostFile(path, doc.bytes));
      const OxlunLength size = static_cast<OxlunLength>(doc.bytes.size());
      for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file" : "memory");
        const void* buf = fromFile ? exports.Name(path) : doc.bytes.data();
        const std::uint32_t flag = fromFile ? 0 : 1;
        PictureInfo info;
        EXPECT_EQ(exports.GetPictureInfo(buf, size, flag, &info), 0);
        EXPECT_EQ(info.width, doc.width);
        EXPECT_EQ(info.height, doc.height);
        HostBitmap picture;
        EXPECT_EQ(exports.GetPicture(buf, size, flag, &picture.info, &picture.bits), doc.picture);
        FreeReceived(picture);
        HostBitmap preview;
        EXPECT_EQ(exports.GetPreview(buf, size, flag, &preview.info, &preview.bits), doc.preview);
        FreeReceived(preview);
      }
    }
  }
  const WorkingSet after = MeasureWorkingSet();
  // The system's peak may read a page or two lower once memory is given back.
  const std::size_t growth = after.peak > before.peak ? after.peak - before.peak : 0;
  std::printf("peak working set %zu KiB, %zu KiB above the working set; %zu KiB more after the calls\n",
              before.peak / 1024, before.headroom() / 1024, growth / 1024);
  EXPECT_LT(growth, 64 * kMiB);

  // The measure is live: touching enough to pass the old peak by 100 MiB
  // shows up in it.
  EXPECT_GE(PeakAfterTouching(after, 100 * kMiB), after.peak + 96 * kMiB);
}

}  // namespace
}  // namespace oxlun::host

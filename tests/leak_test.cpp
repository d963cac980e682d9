// File mode gives back what it takes: after many calls, failing ones and
// failed mappings and allocations among them, the process has the same open
// descriptors as before and no mapping of any of the files left.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fault_seam.h"
#include "plugin/exports.h"
#include "tests/host_bitmap.h"
#include "tests/cases/file_cases.h"
#include "tests/test_files.h"

namespace oxlun {
namespace {

using cases::FileCase;

int CountOpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

// The first line of the process's memory map that names a file under
// `folder`; empty when there is none.
std::string FirstMappingUnder(const std::string& folder) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(folder) != std::string::npos) return line;
  }
  return "";
}

std::int32_t ProbeDescriptor(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags);
  if (fd < 0) return 1;  // not an answer IsSupported gives
  const std::int32_t result = IsSupported(nullptr, static_cast<OxlunProbe>(fd));
  close(fd);
  return result;
}

class LeakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const FileCase& c : files_) {
      const std::string path = Path(c);
      if (c.kind == FileCase::Kind::kFile) dir_.Write(c.name, c.bytes);
      if (c.kind == FileCase::Kind::kDirectory) ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    }
  }

  std::string Path(const FileCase& c) const { return dir_.path() + "/" + c.name; }

  // Every entry point once on every file, and the descriptor probe on each
  // that can be opened, then on the first one opened write-only.
  void CallEverything() const {
    for (const FileCase& c : files_) {
      SCOPED_TRACE(c.name);
      const std::string path = Path(c);
      PictureInfo info;
      EXPECT_EQ(GetPictureInfo(path.c_str(), 0, 0, &info), c.info);
      {
        HostBitmap r;
        EXPECT_EQ(GetPicture(path.c_str(), 0, 0, &r.info, &r.bits, nullptr, 0), c.picture);
      }
      {
        HostBitmap r;
        EXPECT_EQ(GetPreview(path.c_str(), 0, 0, &r.info, &r.bits, nullptr, 0), c.preview);
      }
      if (c.kind != FileCase::Kind::kMissing) {
        const int flags = c.kind == FileCase::Kind::kDirectory ? O_RDONLY | O_DIRECTORY : O_RDONLY;
        EXPECT_EQ(ProbeDescriptor(path, flags), c.probe);
      }
    }
    EXPECT_EQ(ProbeDescriptor(Path(files_.front()), O_WRONLY), 0);
  }

  void ExpectNothingLeft(int descriptorsBefore) const {
    EXPECT_EQ(CountOpenDescriptors(), descriptorsBefore);
    EXPECT_EQ(FirstMappingUnder(dir_.path()), "");
  }

  testing::TempDir dir_;
  const std::vector<FileCase> files_ = cases::FileCases();
};

TEST_F(LeakTest, FileModeCallsCloseAndUnmapEverything) {
  const int before = CountOpenDescriptors();
  ASSERT_GT(before, 0);
  for (int round = 0; round < 12 && !HasFailure(); ++round) CallEverything();
  ExpectNothingLeft(before);
}

// The frame's file stays open while the worker runs, so a failure deep in a
// call still has it, and its mapping, to release.
TEST_F(LeakTest, FailedMappingsAndAllocationsCloseAndUnmapEverything) {
  using platform::Fault;
  const std::string painting = Path(files_.front());
  enum class Call { kInfo, kPicture, kPreview, kProbe };
  struct Case {
    const char* name;
    Fault fault;
    int nth;
    Call call;
    std::int32_t code;
  } cases[] = {
      {"GetPictureInfo, no mapping", Fault::kFileView, 1, Call::kInfo, 6},
      {"GetPicture, no mapping", Fault::kFileView, 1, Call::kPicture, 6},
      {"GetPreview, no mapping", Fault::kFileView, 1, Call::kPreview, 6},
      {"IsSupported, no mapping", Fault::kFileView, 1, Call::kProbe, 0},
      {"GetPicture, no scratch buffer", Fault::kScratchBuffer, 1, Call::kPicture, 4},
      {"GetPicture, no bits block", Fault::kHostBlock, 1, Call::kPicture, 4},
      {"GetPicture, no header block", Fault::kHostBlock, 2, Call::kPicture, 4},
      {"GetPicture, no zlib stream", Fault::kLayerStream, 2, Call::kPicture, 4},
      {"GetPreview, no bits block", Fault::kHostBlock, 1, Call::kPreview, 4},
      {"GetPreview, no header block", Fault::kHostBlock, 2, Call::kPreview, 4},
  };
  const int before = CountOpenDescriptors();
  for (int round = 0; round < 10; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      platform::ArmFault(c.fault, c.nth);
      PictureInfo info;
      HostBitmap r;
      switch (c.call) {
        case Call::kInfo:
          EXPECT_EQ(GetPictureInfo(painting.c_str(), 0, 0, &info), c.code);
          break;
        case Call::kPicture:
          EXPECT_EQ(GetPicture(painting.c_str(), 0, 0, &r.info, &r.bits, nullptr, 0), c.code);
          break;
        case Call::kPreview:
          EXPECT_EQ(GetPreview(painting.c_str(), 0, 0, &r.info, &r.bits, nullptr, 0), c.code);
          break;
        case Call::kProbe:
          EXPECT_EQ(ProbeDescriptor(painting, O_RDONLY), c.code);
          break;
      }
      platform::DisarmFaults();
    }
  }
  ExpectNothingLeft(before);
}

}  // namespace
}  // namespace oxlun

/*
 * Checks the two exports that tell a host what the plugin is and whether it reads a file.
 * GetPluginInfo is tried with buffers of many sizes, filled beforehand so that a stray write
 * shows. IsSupported answers -1 for a document and 0 otherwise; its second argument is either a
 * pointer to the file's first bytes or a file descriptor, told apart by value. Its tests start
 * with bytes in memory, go on to the boundary between the two readings, and end with real
 * descriptors, some of which can't be mapped.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/fault_seam.h"
#include "plugin/exports.h"
#include "tests/cases/picture_info_cases.h"
#include "tests/test_files.h"

namespace oxlun {
namespace {

using builder::Bytes;

// None of the information texts contains this byte, so a write into a buffer filled with it is
// visible.
constexpr char kPoison = '\xCC';

// The index is the number passed to GetPluginInfo, so the order of the strings matters.
const char* const kInformation[] = {
    "00IN",
    "OXLUN - plugin for Quillborn .qln file v0.11",
    "*.QLN",
    "Quillborn .qln file",
};

TEST(GetPluginInfo, EachNumberIntoBuffersOfEverySize) {
  for (std::int32_t number = 0; number < 4; ++number) {
    const std::string text = kInformation[number];
    const std::int32_t length = static_cast<std::int32_t>(text.size());
    // For "00IN", of length 4, "exact" is 5 and returns 5, while "one short" is 4 and returns 4
    // for "00I" and its NUL. The roomy size has to stay within the 128 bytes of buf.
    struct Size {
      const char* name;
      std::int32_t buflen;
    } sizes[] = {{"roomy", 100}, {"exact", length + 1}, {"one short", length},
                 {"3", 3},        {"1", 1},              {"0", 0},
                 {"-1", -1},      {"most negative", INT32_MIN}};
    for (const Size& size : sizes) {
      SCOPED_TRACE(text + ", buffer " + size.name);
      char buf[128];
      std::memset(buf, kPoison, sizeof buf);
      const std::int32_t returned = GetPluginInfo(number, buf, size.buflen);
      // Characters that fit, then the NUL; nothing at all without room for the NUL.
      const std::int32_t written = size.buflen <= 0 ? 0 : std::min(length, size.buflen - 1) + 1;
      EXPECT_EQ(returned, written);
      if (written > 0) {
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(written - 1)),
                  text.substr(0, static_cast<std::size_t>(written - 1)));
        EXPECT_EQ(buf[written - 1], '\0');
      }
      // Starts at the expected count, so the whole buffer is checked when nothing may be written,
      // and the tail after the NUL otherwise.
      for (std::size_t i = static_cast<std::size_t>(written); i < sizeof buf; ++i) {
        ASSERT_EQ(buf[i], kPoison) << "byte " << i;
      }
    }
  }
}

// 4 is the first number past the table; the negative and extreme ones would expose an index used
// before its range is checked.
TEST(GetPluginInfo, NumbersOutsideTheTable) {
  for (std::int32_t number : {4, 5, -1, INT32_MIN, INT32_MAX}) {
    char buf[64];
    std::memset(buf, kPoison, sizeof buf);
    EXPECT_EQ(GetPluginInfo(number, buf, sizeof buf), 0) << number;
    for (char c : buf) ASSERT_EQ(c, kPoison) << number;
  }
}

std::int32_t Probe(const void* firstBytes) {
  return IsSupported("ignored.qln", reinterpret_cast<OxlunProbe>(firstBytes));
}

// Each literal supplies eight bytes, one more than the magic, so the first three cases show that
// the eighth may be NUL, 0xFF or a space.
TEST(IsSupported, FirstBytesCompareTheSevenCharacterMagic) {
  struct Case {
    const char* bytes;
    std::int32_t result;
  } cases[] = {
      {"QUILDOC\x00", -1}, {"QUILDOC\xFF", -1}, {"QUILDOC ", -1},
      {"QUILDOX\x00", 0},  // differs only in the seventh byte
      {"QUILXOC\x00", 0},  {"QUIXDOC\x00", 0}, {"quildoc\x00", 0}, {"\x89PNG\r\n\x1a\n", 0},
  };
  for (const Case& c : cases) {
    // The eight bytes end a readable page: a ninth read would fault.
    const long page = sysconf(_SC_PAGESIZE);
    void* area = mmap(nullptr, static_cast<std::size_t>(page) * 2, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    // mmap returns the start of a page, so this address is page-aligned too, as mprotect requires.
    char* end = static_cast<char*>(area) + page;
    ASSERT_EQ(mprotect(end, static_cast<std::size_t>(page), PROT_NONE), 0);
    std::memcpy(end - 8, c.bytes, 8);
    EXPECT_EQ(Probe(end - 8), c.result) << c.bytes;
    munmap(area, static_cast<std::size_t>(page) * 2);
  }
}

TEST(IsSupported, PointersStartAboveTheLowTwentyBits) {
  // Memory just below and at 1 MiB, to see which values are read as pointers.
  const std::uintptr_t megabyte = 0x00100000;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // One page on each side of the boundary: with 4 KiB pages the mapping runs from 0xFF000 up to
  // 0x101000.
  void* want = reinterpret_cast<void*>(megabyte - page);
  void* area = mmap(want, page * 2, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // Kernels that don't know MAP_FIXED_NOREPLACE take the address as a hint and may map elsewhere,
  // so a successful mmap alone isn't enough.
  if (area == MAP_FAILED || area != want) GTEST_SKIP() << "cannot map memory at 1 MiB";
  char* low = reinterpret_cast<char*>(0x000FFFFF);
  char* high = reinterpret_cast<char*>(megabyte);
  ASSERT_EQ(fcntl(0x000FFFFF, F_GETFD), -1);  // no such descriptor

  // 0x000FFFFF is a descriptor, which is not open, even with the magic standing there.
  std::memcpy(low, "QUILDOC", 7);
  EXPECT_EQ(IsSupported(nullptr, 0x000FFFFF), 0);
  // The copy to low ran six bytes across the boundary, leaving "UILDOC" here, so the magic has to
  // be written afresh.
  std::memcpy(high, "QUILDOC", 7);
  EXPECT_EQ(IsSupported(nullptr, 0x00100000), -1);
  // Same address, other bytes: this shows that the -1 came from reading the memory, not merely
  // from the value lying in the pointer range.
  high[3] = 'X';
  EXPECT_EQ(IsSupported(nullptr, 0x00100000), 0);
  munmap(area, page * 2);
}

// A descriptor open for reading, closed at the end of the scope.
class Descriptor {
 public:
  Descriptor(const std::string& path, int flags) : fd_(open(path.c_str(), flags)) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  // A descriptor number below 0x00100000 is read as a descriptor, not as a pointer.
  std::int32_t Probe() const { return IsSupported("ignored.qln", static_cast<OxlunProbe>(fd_)); }

 private:
  int fd_;
};

TEST(IsSupported, FilesThroughADescriptor) {
  testing::TempDir dir;
  Bytes doc = cases::PlainDocument(4, 4);
  Bytes magicOnly = cases::Padded(cases::Text("QUILDOC"), 89);
  Bytes prefixOnly = magicOnly;
  prefixOnly[6] = 'X';
  struct Case {
    const char* name;
    Bytes bytes;
    std::int32_t result;
  } cases[] = {
      {"document", doc, -1},
      {"89 bytes", magicOnly, -1},
      {"88 bytes", Bytes(magicOnly.begin(), magicOnly.begin() + 88), 0},
      {"empty", Bytes{}, 0},
      {"prefix only", prefixOnly, 0},
  };
  for (const Case& c : cases) {
    Descriptor file(dir.Write("probe.qln", c.bytes), O_RDONLY);
    ASSERT_GE(file.fd(), 0);
    EXPECT_EQ(file.Probe(), c.result) << c.name;
  }
}

TEST(IsSupported, LeavesTheDescriptorOpenWhereItWas) {
  testing::TempDir dir;
  Bytes doc = cases::PlainDocument(4, 4);
  Descriptor file(dir.Write("doc.qln", doc), O_RDONLY);
  // A probe that rewound or advanced the shared file offset would no longer leave 37 to be found
  // below.
  ASSERT_EQ(lseek(file.fd(), 37, SEEK_SET), 37);
  EXPECT_EQ(file.Probe(), -1);
  EXPECT_EQ(lseek(file.fd(), 0, SEEK_CUR), 37);
  std::uint8_t next = 0;
  ASSERT_EQ(read(file.fd(), &next, 1), 1);  // still open, and reads on from there
  EXPECT_EQ(next, doc[37]);
}

TEST(IsSupported, DescriptorsThatCannotBeMapped) {
  testing::TempDir dir;
  const std::string path = dir.Write("doc.qln", cases::PlainDocument(4, 4));
  {
    Descriptor file(path, O_RDONLY);
    // The file holds a whole document, so the 0 comes from the armed failure; once disarmed, the
    // same descriptor gives -1.
    platform::ArmFault(platform::Fault::kFileView, 1);
    EXPECT_EQ(file.Probe(), 0);
    platform::DisarmFaults();
    EXPECT_EQ(file.Probe(), -1);
  }
  Descriptor writeOnly(path, O_WRONLY);
  Descriptor folder(dir.path(), O_RDONLY | O_DIRECTORY);
  int closed = open(path.c_str(), O_RDONLY);
  ASSERT_GE(closed, 0);
  close(closed);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // The magic waits in the pipe, so the 0 expected there isn't for want of it.
  ASSERT_EQ(write(pipeEnds[1], "QUILDOC", 7), 7);
  struct Case {
    const char* name;
    int fd;
  } cases[] = {
      {"write-only", writeOnly.fd()},
      {"directory", folder.fd()},
      {"closed", closed},
      {"pipe", pipeEnds[0]},
  };
  for (const Case& c : cases) {
    ASSERT_GE(c.fd, 0) << c.name;
    EXPECT_EQ(IsSupported(nullptr, static_cast<OxlunProbe>(c.fd)), 0) << c.name;
  }
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

}  // namespace
}  // namespace oxlun

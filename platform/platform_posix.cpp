/*
 * Implements the platform interface with POSIX calls: descriptors read by pread, private mappings
 * for file views and scratch memory, malloc for the host's blocks. A file is opened or borrowed
 * first, then sized, then mapped through native(). Failures come back as false or null, without a
 * reason.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/fault_seam.h"
#include "platform/platform.h"

namespace oxlun::platform {

ReadOnlyFile::~ReadOnlyFile() {
  if (open_ && owned_) close(static_cast<int>(handle_));
}

bool ReadOnlyFile::Open(const char* name) {
  if (name == nullptr) return false;
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  handle_ = static_cast<std::uintptr_t>(fd);
  // Set before the type check, because the destructor closes only a descriptor these flags mark as
  // open and owned.
  open_ = owned_ = true;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;  // closed by the destructor
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

void ReadOnlyFile::Borrow(std::uintptr_t hostHandle) {
  handle_ = hostHandle;
  open_ = true;
  owned_ = false;
}

bool ReadOnlyFile::GetSize(std::uint64_t& size) const {
  struct stat st;
  // A borrowed descriptor may be a pipe or a device, whose st_size is no document length, so only
  // a regular file has a size here.
  if (!open_ || fstat(static_cast<int>(handle_), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool ReadOnlyFile::GetFullSize(std::uint64_t& size) const { return GetSize(size); }

bool ReadOnlyFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out,
                          std::size_t& got) const {
  got = 0;
  // off_t is signed: a larger offset would turn negative in the cast below.
  if (!open_ || offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  for (;;) {
    const ssize_t n = pread(static_cast<int>(handle_), out.data(), out.size(),
                            static_cast<off_t>(offset));
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return true;
    }
    // A signal that arrives before any byte is read isn't a failure; the same read is tried again.
    if (errno != EINTR) return false;
  }
}

FileView::~FileView() {
  if (data_ != nullptr) munmap(const_cast<std::uint8_t*>(data_), size_);
}

bool FileView::Map(const ReadOnlyFile& file, std::uint64_t size) {
  // mmap refuses a length of 0, and the SIZE_MAX test keeps a 64-bit size from being cut short
  // where size_t has 32 bits.
  if (ShouldFail(Fault::kFileView) || size == 0 || size > SIZE_MAX) return false;
  void* p = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE,
                 static_cast<int>(file.native()), 0);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<const std::uint8_t*>(p);
  size_ = static_cast<std::size_t>(size);
  return true;
}

HostBlock AllocateHostBlock(std::size_t bytes) {
  if (ShouldFail(Fault::kHostBlock)) return nullptr;
  // malloc(0) may return null, which the caller would take for running out of memory.
  return std::malloc(bytes == 0 ? 1 : bytes);
}

std::uint8_t* LockHostBlock(HostBlock block) { return static_cast<std::uint8_t*>(block); }

void UnlockHostBlock(HostBlock) {}

void FreeHostBlock(HostBlock block) { std::free(block); }

namespace {
// Allocate and the destructor must agree on the length: a buffer of 0 bytes keeps size_ 0 but
// maps, and later unmaps, 1.
std::size_t MappedLength(std::size_t bytes) { return bytes == 0 ? 1 : bytes; }
}  // namespace

ScratchBuffer::~ScratchBuffer() {
  if (data_ != nullptr) munmap(data_, MappedLength(size_));
}

bool ScratchBuffer::Allocate(std::size_t bytes) {
  if (ShouldFail(Fault::kScratchBuffer)) return false;
  void* p = mmap(nullptr, MappedLength(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0);
  if (p == MAP_FAILED) return false;
  // Huge pages where the system allows them: inflate fills the buffer with a
  // few hundred times fewer page faults. Only advice; the pages are zero either way.
  madvise(p, MappedLength(bytes), MADV_HUGEPAGE);
  data_ = static_cast<std::uint8_t*>(p);
  size_ = bytes;
  return true;
}

}  // namespace oxlun::platform

/*
 * Implements the platform interface with Win32 calls: file handles, mapping objects with their
 * views, movable local blocks and VirtualAlloc memory. Handles are kept as integers, so the shared
 * header needs no Windows types. A file is opened or borrowed before it is sized, read or mapped,
 * and the destructors release what was acquired, also after a Map that got only halfway.
 */
#include <windows.h>

#include "platform/fault_seam.h"
#include "platform/platform.h"

namespace oxlun::platform {
namespace {

HANDLE AsHandle(std::uintptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Both name forms open the same way.
HANDLE OpenForReading(const char* name) {
  return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

HANDLE OpenForReading(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

template <typename Char>
bool OpenNamed(const Char* name, std::uintptr_t& handle) {
  if (name == nullptr) return false;
  HANDLE h = OpenForReading(name);
  // CreateFile reports failure with INVALID_HANDLE_VALUE, not null; `handle` is then left as it
  // was.
  if (h == INVALID_HANDLE_VALUE) return false;
  handle = reinterpret_cast<std::uintptr_t>(h);
  return true;
}

}  // namespace

ReadOnlyFile::~ReadOnlyFile() {
  if (open_ && owned_) CloseHandle(AsHandle(handle_));
}

bool ReadOnlyFile::Open(const char* name) {
  if (!OpenNamed(name, handle_)) return false;
  open_ = owned_ = true;
  return true;
}

bool ReadOnlyFile::Open(const wchar_t* name) {
  if (!OpenNamed(name, handle_)) return false;
  open_ = owned_ = true;
  return true;
}

void ReadOnlyFile::Borrow(std::uintptr_t hostHandle) {
  handle_ = hostHandle;
  open_ = true;
  owned_ = false;
}

bool ReadOnlyFile::GetSize(std::uint64_t& size) const {
  if (!open_) return false;
  DWORD low = GetFileSize(AsHandle(handle_), nullptr);
  // 0xFFFFFFFF is both the error value and a possible low half of a real size, so only the last
  // error tells them apart.
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  // The high half is dropped: a file of 4 GiB and 100 bytes gives 100.
  size = low;
  return true;
}

bool ReadOnlyFile::GetFullSize(std::uint64_t& size) const {
  LARGE_INTEGER full{};
  if (!open_ || !GetFileSizeEx(AsHandle(handle_), &full) || full.QuadPart < 0) return false;
  size = static_cast<std::uint64_t>(full.QuadPart);
  return true;
}

bool ReadOnlyFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out,
                          std::size_t& got) const {
  got = 0;
  if (!open_) return false;
  // One ReadFile takes a 32-bit count.
  const DWORD want = out.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(out.size());
  // The offset travels in two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  if (!ReadFile(AsHandle(handle_), out.data(), want, &read, &at)) {
    // A read that starts at or past the end reports this error; it counts as success with `got`
    // still 0.
    return GetLastError() == ERROR_HANDLE_EOF;
  }
  got = read;
  return true;
}

FileView::~FileView() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  // Tested apart from the view, since a failed MapViewOfFile leaves a mapping without one.
  if (mapping_ != 0) CloseHandle(AsHandle(mapping_));
}

bool FileView::Map(const ReadOnlyFile& file, std::uint64_t size) {
  if (ShouldFail(Fault::kFileView) || size == 0 || size > SIZE_MAX) return false;
  // The zero maximum size makes the mapping as large as the file is now.
  HANDLE mapping = CreateFileMappingA(AsHandle(file.native()), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return false;
  mapping_ = reinterpret_cast<std::uintptr_t>(mapping);
  // A length of 0 maps the whole file, whatever `size` says; `size` only bounds what bytes()
  // shows, so it mustn't exceed the file's length.
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) return false;  // the destructor closes the mapping
  data_ = static_cast<const std::uint8_t*>(view);
  size_ = static_cast<std::size_t>(size);
  return true;
}

HostBlock AllocateHostBlock(std::size_t bytes) {
  if (ShouldFail(Fault::kHostBlock)) return nullptr;
  // Unlike malloc, this needs no minimum: 0 bytes still give a valid handle, to a block that can't
  // be locked.
  return LocalAlloc(LMEM_MOVEABLE, bytes);
}

// The handle isn't the address; the pointer holds only until the block is unlocked.
std::uint8_t* LockHostBlock(HostBlock block) {
  return static_cast<std::uint8_t*>(LocalLock(static_cast<HLOCAL>(block)));
}

void UnlockHostBlock(HostBlock block) { LocalUnlock(static_cast<HLOCAL>(block)); }

void FreeHostBlock(HostBlock block) { LocalFree(static_cast<HLOCAL>(block)); }

ScratchBuffer::~ScratchBuffer() {
  // MEM_RELEASE requires a size of 0 and frees the whole reservation.
  if (data_ != nullptr) VirtualFree(data_, 0, MEM_RELEASE);
}

bool ScratchBuffer::Allocate(std::size_t bytes) {
  if (ShouldFail(Fault::kScratchBuffer)) return false;
  // VirtualAlloc refuses 0 bytes, so an empty buffer still takes a page while size_ stays 0.
  void* p = VirtualAlloc(nullptr, bytes == 0 ? 1 : bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (p == nullptr) return false;
  data_ = static_cast<std::uint8_t*>(p);
  size_ = bytes;
  return true;
}

}  // namespace oxlun::platform

// Everything that touches the operating system: read-only file views, the
// host's movable memory blocks and the zero-filled scratch buffer.
// One interface; platform_win32.cpp and platform_posix.cpp implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace oxlun::platform {

// A file opened for reading: by name (owned, closed on destruction) or
// borrowed from the host (never closed, its position never moved).
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // An existing regular file, with read sharing and a sequential-scan hint.
  // The name is in the system's 8-bit code page; on Windows also UTF-16.
  bool Open(const char* name);
#if defined(_WIN32)
  bool Open(const wchar_t* name);
#endif
  // The host's handle (Windows) or file descriptor (POSIX).
  void Borrow(std::uintptr_t hostHandle);

  // The file's size; on Windows its low 32 bits, as GetFileSize gives them.
  // False when the size can't be taken.
  bool GetSize(std::uint64_t& size) const;
  // The file's whole size, all 64 bits of it.
  bool GetFullSize(std::uint64_t& size) const;

  // Up to out.size() bytes from `offset`; `got` is 0 at the end. False when
  // the read fails.
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) const;

  std::uintptr_t native() const { return handle_; }

 private:
  std::uintptr_t handle_ = 0;
  bool open_ = false;
  bool owned_ = false;
};

// A read-only view of the first `size` bytes of a file. On Windows it holds the
// mapping object and the view, released view first.
class FileView {
 public:
  FileView() = default;
  ~FileView();
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  bool Map(const ReadOnlyFile& file, std::uint64_t size);
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  [[maybe_unused]] std::uintptr_t mapping_ = 0;  // Windows only
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// A block the host receives and frees: an HLOCAL from LocalAlloc(LMEM_MOVEABLE)
// on Windows, a malloc address released with free() elsewhere.
using HostBlock = void*;

// Null on failure. A block of 0 bytes is valid.
HostBlock AllocateHostBlock(std::size_t bytes);
// Null on failure, and for an empty block.
std::uint8_t* LockHostBlock(HostBlock block);
void UnlockHostBlock(HostBlock block);
void FreeHostBlock(HostBlock block);

// Zero-filled working memory for one call: VirtualAlloc on Windows.
class ScratchBuffer {
 public:
  ScratchBuffer() = default;
  ~ScratchBuffer();
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;

  bool Allocate(std::size_t bytes);
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace oxlun::platform

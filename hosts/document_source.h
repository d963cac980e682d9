// Where a way in's document comes from, read forward from its first byte: a
// toolkit's stream, a file, or bytes already in memory. The picture service
// asks a source only for as much as its answer needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "document/bounded_reader.h"
#include "document/result_code.h"
#include "platform/platform.h"

namespace oxlun {

class DocumentSource {
 public:
  virtual ~DocumentSource() = default;

  // Up to out.size() of the next bytes; `got` is 0 at the document's end.
  // kFileReadError (or the toolkit's own failure, mapped) when reading fails.
  virtual ResultCode Read(std::span<std::uint8_t> out, std::size_t& got) = 0;
  // The document's whole length, when it is known without reading it.
  virtual bool KnownLength(std::uint64_t& length) { return (void)length, false; }
  // The whole document in place, without a copy, when the source can give it
  // so (a mapped file, bytes in memory). Valid for the source's lifetime.
  virtual bool WholeDocument(ByteSpan& bytes) { return (void)bytes, false; }
};

// Bytes the caller holds for as long as the source lives.
class MemorySource final : public DocumentSource {
 public:
  explicit MemorySource(ByteSpan bytes) : bytes_(bytes) {}
  ResultCode Read(std::span<std::uint8_t> out, std::size_t& got) override;
  bool KnownLength(std::uint64_t& length) override;
  bool WholeDocument(ByteSpan& bytes) override;

 private:
  ByteSpan bytes_;
  std::size_t position_ = 0;
};

// A file by name or by an open descriptor: read where a part is enough,
// mapped where the whole document is wanted.
class FileSource final : public DocumentSource {
 public:
  // False when the file can't be opened as a regular file.
  bool Open(const char* path);
  // A descriptor (a handle on Windows) the caller keeps open and closes;
  // read without moving its position. The document begins `start` bytes
  // into the file, where a toolkit's stream stands when it hands it over.
  bool Borrow(std::uintptr_t descriptor, std::uint64_t start = 0);

  ResultCode Read(std::span<std::uint8_t> out, std::size_t& got) override;
  bool KnownLength(std::uint64_t& length) override;
  bool WholeDocument(ByteSpan& bytes) override;

 private:
  // Declared in acquisition order: the view goes before the file.
  platform::ReadOnlyFile file_;
  platform::FileView view_;
  bool open_ = false;
  bool mapped_ = false;
  std::uint64_t start_ = 0;
  std::uint64_t position_ = 0;
};

}  // namespace oxlun

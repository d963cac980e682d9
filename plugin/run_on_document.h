// The frame shared by the picture entry points: turns a file name or a memory
// image into a DocumentView for one call and releases what it opened.
#pragma once

#include <cstdint>

#include "document/document_view.h"
#include "document/result_code.h"
#include "platform/platform.h"

namespace oxlun {

enum class SourceMode { kFile, kMemory, kNone };

constexpr SourceMode GetSourceMode(std::uint32_t flag) {
  switch (flag & 7) {
    case 0: return SourceMode::kFile;
    case 1: return SourceMode::kMemory;
    default: return SourceMode::kNone;
  }
}

// Files this small can't hold a document and are refused before mapping.
constexpr std::uint64_t kSmallestFile = 89;

// Char is char for a file name in the system's 8-bit code page and, on
// Windows, wchar_t for a UTF-16 name; memory mode reads buf as bytes either way.
template <typename Char, typename Worker>
ResultCode RunOnDocument(const Char* buf, std::intptr_t len, std::uint32_t flag, Worker&& worker) {
  switch (GetSourceMode(flag)) {
    case SourceMode::kNone:
      return ResultCode::kFileReadError;
    case SourceMode::kMemory: {
      // A negative length or a null buffer is an empty document, never a huge one.
      std::size_t size = (buf == nullptr || len < 0) ? 0 : static_cast<std::size_t>(len);
      return worker(DocumentView{ByteSpan(reinterpret_cast<const std::uint8_t*>(buf), size)});
    }
    case SourceMode::kFile:
      break;
  }
  // Declared in acquisition order, so they are released view, mapping, file.
  platform::ReadOnlyFile file;
  std::uint64_t size = 0;
  if (!file.Open(buf) || !file.GetSize(size) || size < kSmallestFile) {
    return ResultCode::kFileReadError;
  }
  platform::FileView view;
  if (!view.Map(file, size)) return ResultCode::kFileReadError;
  return worker(DocumentView{view.bytes()});
}

}  // namespace oxlun

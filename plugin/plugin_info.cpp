#include <cstdint>
#include <cstring>

#include "document/document_view.h"
#include "platform/platform.h"
#include "plugin/exports.h"
#include "plugin/run_on_document.h"

namespace oxlun {
namespace {

// Version and kind, description, then the one pattern/name pair.
constexpr const char* kPluginInfo[] = {
    "00IN",
    "OXLUN - plugin for Quillborn .qln file v0.11",
    "*.QLN",
    "Quillborn .qln file",
};
constexpr std::int32_t kPluginInfoCount = 4;

// Hosts pass either a pointer to the file's first bytes or a small handle
// value; a pointer always has a bit above the low 20 set.
constexpr bool IsFirstBytesPointer(OxlunProbe dw) { return (dw & ~std::uintptr_t{0xFFFFF}) != 0; }

// The magic reads at most eight bytes, so eight is all the host's buffer is asked for.
constexpr std::size_t kProbeBytes = 8;

bool IsDocumentFile(std::uintptr_t hostHandle) {
  // Borrowed: never closed, and a mapping leaves the file position alone.
  platform::ReadOnlyFile file;
  file.Borrow(hostHandle);
  std::uint64_t size = 0;
  if (!file.GetSize(size) || size < kSmallestFile) return false;
  platform::FileView view;
  if (!view.Map(file, size)) return false;
  return HasFullMagic(DocumentView{view.bytes()});
}

// The table is ASCII, so the wide form widens each character.
template <typename Char>
std::int32_t CopyPluginInfo(std::int32_t infono, Char* buf, std::int32_t buflen) {
  if (infono < 0 || infono >= kPluginInfoCount) return 0;
  // No room even for the NUL: nothing is written.
  if (buf == nullptr || buflen <= 0) return 0;
  const char* text = kPluginInfo[infono];
  std::size_t n = std::strlen(text);
  const std::size_t room = static_cast<std::size_t>(buflen) - 1;
  if (n > room) n = room;
  for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<Char>(text[i]);
  buf[n] = Char{0};
  return static_cast<std::int32_t>(n + 1);
}

std::int32_t ProbeFirstBytesOrFile(OxlunProbe dw) {
  bool recognised = false;
  if (IsFirstBytesPointer(dw)) {
    ByteSpan firstBytes(reinterpret_cast<const std::uint8_t*>(dw), kProbeBytes);
    recognised = HasFullMagic(DocumentView{firstBytes});
  } else {
    recognised = IsDocumentFile(dw);
  }
  return recognised ? -1 : 0;
}

}  // namespace
}  // namespace oxlun

extern "C" int32_t OXLUN_CALL GetPluginInfo(int32_t infono, char* buf, int32_t buflen) {
  return oxlun::CopyPluginInfo(infono, buf, buflen);
}

// The file name is not needed: the first bytes or the open file decide.
extern "C" int32_t OXLUN_CALL IsSupported(const char* /*filename*/, OxlunProbe dw) {
  return oxlun::ProbeFirstBytesOrFile(dw);
}

#if defined(_WIN32)
extern "C" int32_t OXLUN_CALL GetPluginInfoW(int32_t infono, wchar_t* buf, int32_t buflen) {
  return oxlun::CopyPluginInfo(infono, buf, buflen);
}

extern "C" int32_t OXLUN_CALL IsSupportedW(const wchar_t* /*filename*/, OxlunProbe dw) {
  return oxlun::ProbeFirstBytesOrFile(dw);
}
#endif

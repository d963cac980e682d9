/*
 * Answers a host's question about a picture's size and colour depth without compositing it. Both
 * exports pass through RunOnDocument, which opens the file or wraps the memory image and hands the
 * view to FillPictureInfo; the result code goes back as an integer.
 */
#include <cstring>

#include "document/document_view.h"
#include "plugin/exports.h"
#include "plugin/run_on_document.h"

namespace oxlun {
namespace {

// The text handle, position and densities stay zero, so the host gets no block to free.
ResultCode FillPictureInfo(DocumentView view, PictureInfo& info) {
  // The record is cleared before the document is looked at.
  std::memset(&info, 0, sizeof info);
  // Set ahead of the checks, so a refused document also leaves 24 here, with width and height 0.
  info.colourDepth = 24;
  if (!HasPrefix(view)) return ResultCode::kNotSupported;
  PictureSize size;
  ResultCode code = GetPictureSize(view, size);
  if (code != ResultCode::kSuccess) return code;
  info.width = static_cast<std::int32_t>(size.width);
  info.height = static_cast<std::int32_t>(size.height);
  return ResultCode::kSuccess;
}

// Both name forms share one frame and worker.
template <typename Char>
std::int32_t GetPictureInfoFrom(const Char* buf, OxlunLength len, std::uint32_t flag,
                                PictureInfo* info) {
  // When the file can't be opened or mapped the worker doesn't run, and the host's record keeps
  // its old contents.
  return ToInt(RunOnDocument(buf, len, flag, [info](DocumentView view) {
    return FillPictureInfo(view, *info);
  }));
}

}  // namespace
}  // namespace oxlun

extern "C" int32_t OXLUN_CALL GetPictureInfo(const char* buf, OxlunLength len, uint32_t flag,
                                             PictureInfo* info) {
  return oxlun::GetPictureInfoFrom(buf, len, flag, info);
}

#if defined(_WIN32)
extern "C" int32_t OXLUN_CALL GetPictureInfoW(const wchar_t* buf, OxlunLength len, uint32_t flag,
                                              PictureInfo* info) {
  return oxlun::GetPictureInfoFrom(buf, len, flag, info);
}
#endif

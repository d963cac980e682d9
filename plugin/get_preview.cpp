#include "document/preview.h"
#include "plugin/exports.h"
#include "plugin/run_on_document.h"

namespace oxlun {
namespace {

// Both name forms share one frame and worker.
template <typename Char>
std::int32_t GetPreviewFrom(const Char* buf, OxlunLength len, std::uint32_t flag,
                            OxlunHandle* infoSlot, OxlunHandle* bitsSlot) {
  return ToInt(RunOnDocument(buf, len, flag, [infoSlot, bitsSlot](DocumentView view) {
    return ExtractPreview(view, bitsSlot, infoSlot);
  }));
}

}  // namespace
}  // namespace oxlun

// The progress callback and user data are part of the host's signature only.
extern "C" int32_t OXLUN_CALL GetPreview(const char* buf, OxlunLength len, uint32_t flag,
                                         OxlunHandle* infoSlot, OxlunHandle* bitsSlot,
                                         OxlunProgress /*progress*/, OxlunLength /*userData*/) {
  return oxlun::GetPreviewFrom(buf, len, flag, infoSlot, bitsSlot);
}

#if defined(_WIN32)
extern "C" int32_t OXLUN_CALL GetPreviewW(const wchar_t* buf, OxlunLength len, uint32_t flag,
                                          OxlunHandle* infoSlot, OxlunHandle* bitsSlot,
                                          OxlunProgress /*progress*/, OxlunLength /*userData*/) {
  return oxlun::GetPreviewFrom(buf, len, flag, infoSlot, bitsSlot);
}
#endif

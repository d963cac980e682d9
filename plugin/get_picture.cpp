#include "document/compositor.h"
#include "plugin/exports.h"
#include "plugin/run_on_document.h"

namespace oxlun {
namespace {

// Both name forms share one frame and worker.
template <typename Char>
std::int32_t GetPictureFrom(const Char* buf, OxlunLength len, std::uint32_t flag,
                            OxlunHandle* infoSlot, OxlunHandle* bitsSlot) {
  return ToInt(RunOnDocument(buf, len, flag, [infoSlot, bitsSlot](DocumentView view) {
    return CompositePicture(view, infoSlot, bitsSlot);
  }));
}

}  // namespace
}  // namespace oxlun

// The progress callback is never called and the user data is not used.
extern "C" int32_t OXLUN_CALL GetPicture(const char* buf, OxlunLength len, uint32_t flag,
                                         OxlunHandle* infoSlot, OxlunHandle* bitsSlot,
                                         OxlunProgress, OxlunLength) {
  return oxlun::GetPictureFrom(buf, len, flag, infoSlot, bitsSlot);
}

#if defined(_WIN32)
extern "C" int32_t OXLUN_CALL GetPictureW(const wchar_t* buf, OxlunLength len, uint32_t flag,
                                          OxlunHandle* infoSlot, OxlunHandle* bitsSlot,
                                          OxlunProgress, OxlunLength) {
  return oxlun::GetPictureFrom(buf, len, flag, infoSlot, bitsSlot);
}
#endif

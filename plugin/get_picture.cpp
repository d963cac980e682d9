#include "document/compositor.h"
#include "plugin/exports.h"
#include "plugin/run_on_document.h"

// The progress callback is never called and the user data is not used.
extern "C" int32_t OXLUN_CALL GetPicture(const char* buf, OxlunLength len, uint32_t flag,
                                         OxlunHandle* infoSlot, OxlunHandle* bitsSlot,
                                         OxlunProgress, OxlunLength) {
  using namespace oxlun;
  return ToInt(RunOnDocument(buf, len, flag, [infoSlot, bitsSlot](DocumentView view) {
    return CompositePicture(view, infoSlot, bitsSlot);
  }));
}

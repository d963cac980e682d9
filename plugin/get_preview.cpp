#include "document/preview.h"
#include "plugin/exports.h"
#include "plugin/run_on_document.h"

// The progress callback and user data are part of the host's signature only.
extern "C" int32_t OXLUN_CALL GetPreview(const char* buf, OxlunLength len, uint32_t flag,
                                         OxlunHandle* infoSlot, OxlunHandle* bitsSlot,
                                         OxlunProgress /*progress*/, OxlunLength /*userData*/) {
  using namespace oxlun;
  return ToInt(RunOnDocument(buf, len, flag, [infoSlot, bitsSlot](DocumentView view) {
    return ExtractPreview(view, bitsSlot, infoSlot);
  }));
}

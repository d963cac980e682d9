// The document's one frame: its size from the header, its pixels composited
// when first asked for.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include "wic/stream_document.h"

namespace oxlun::wic {

HRESULT CreateFrame(StreamDocument* document, IWICBitmapFrameDecode** out);

}  // namespace oxlun::wic

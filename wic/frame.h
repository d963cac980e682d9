// The document's one frame: its size from the header, its pixels composited
// on first need and kept for the frame's lifetime.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include "wic/document_bytes.h"

namespace oxlun::wic {

HRESULT CreateFrame(DocumentBytes* document, IWICBitmapFrameDecode** out);

}  // namespace oxlun::wic

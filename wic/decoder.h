// The codec's IWICBitmapDecoder: one document, one frame.
#pragma once

#include <windows.h>

namespace oxlun::wic {

HRESULT CreateDecoder(REFIID riid, void** out);

}  // namespace oxlun::wic

// The picture worker behind GetPicture: every visible layer inflated and
// blended, lowest first, onto a white output bitmap.
#pragma once

#include "document/document_view.h"
#include "document/result_code.h"
#include "platform/platform.h"

namespace oxlun {

// 3 when the document is not one or ends before its layer table's length,
// 4 when the scratch buffer can't be had (both slots untouched) or the output
// bitmap can't (the slots as CreateOutputBitmap leaves them). Once the bitmap
// exists, a layer that fails or runs past the document's end gives 3 (4 when
// its zlib stream can't get memory) and both handles stay in the slots with
// the picture composited up to there.
ResultCode CompositePicture(DocumentView view, platform::HostBlock* infoSlot,
                            platform::HostBlock* bitsSlot);

}  // namespace oxlun

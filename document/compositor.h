// The picture worker behind GetPicture, and the steps it shares with the
// in-process composite: every visible layer inflated and blended, lowest
// first, onto white rows.
#pragma once

#include "document/blend.h"
#include "document/document_view.h"
#include "document/face.h"
#include "document/layer_pixels.h"
#include "document/result_code.h"
#include "platform/platform.h"

namespace oxlun {

// The header and the start of the layer table; 3 when either is missing.
ResultCode FindLayers(DocumentView view, DocumentHeader& header, LayerTable& table);

// The scratch buffer for one picture's layers, one at a time; 4 when its
// size can't be represented or it can't be had.
ResultCode AllocateLayerBuffer(const DocumentHeader& header, platform::ScratchBuffer& scratch,
                               LayerBuffer& buffer);

// Inflates and blends each visible layer (as `switches` has it, lowest
// first) onto `rows`, which are white. Stops at the first layer
// that fails, whose code it returns; the layers below it stay blended.
ResultCode BlendLayers(DocumentView view, const DocumentHeader& header, const LayerTable& table,
                       LayerSwitches switches, LayerBuffer& buffer, const BlendRows& rows);

// 3 when the document is not one or ends before its layer table's length,
// 4 when the scratch buffer can't be had (both slots untouched) or the output
// bitmap can't (the slots as CreateOutputBitmap leaves them). Once the bitmap
// exists, a layer that fails or runs past the document's end gives 3 (4 when
// its stream can't get memory) and both handles stay in the slots with the
// picture composited up to there.
ResultCode CompositePicture(DocumentView view, platform::HostBlock* infoSlot,
                            platform::HostBlock* bitsSlot);

}  // namespace oxlun

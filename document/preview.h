// The small picture a document stores for thumbnails, handed out as an
// output bitmap of its own size.
#pragma once

#include <cstdint>

#include "document/bounded_reader.h"
#include "document/document_view.h"
#include "document/result_code.h"
#include "platform/platform.h"

namespace oxlun {

// Copies width × height BGRx pixels (rows without fill, first stored row
// first) into 24-bit rows of RowStride(width) bytes; the fourth byte of each
// pixel is dropped and each row's fill is left as it was. `pixels` holds
// exactly width × height × 4 bytes.
void CopyPreview(ByteSpan pixels, std::uint8_t* rows, std::uint32_t width, std::uint32_t height);

// The stored preview into a new output bitmap in the host's slots: 3 without
// the prefix or when the preview runs past the document's end, 2 when none is
// stored, 4 when a block can't be allocated. On 3 and 2 nothing is allocated
// and the slots are untouched.
ResultCode ExtractPreview(DocumentView view, platform::HostBlock* bitsSlot,
                          platform::HostBlock* infoSlot);

}  // namespace oxlun

// One layer's pixels as the document stores them: its zlib stream inflated
// by libdeflate in one call into a buffer that holds a picture's layers one
// at a time, with zlib's verdict on which streams are damaged. The compositor
// and the converter's OpenRaster writer both read layers here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "document/bounded_reader.h"
#include "document/result_code.h"

namespace oxlun {

// Memory the caller owns, holding anything: rows of BGRA, the first stored
// row first, width × height × 4 bytes and a little room after them.
struct LayerBuffer {
  std::span<std::uint8_t> bytes;
  std::size_t pixelBytes = 0;  // width × height × 4
};

// The pixel bytes and the whole buffer's size for a picture; false when the
// buffer could not be addressed, or is more than zlib's 32-bit counters held.
bool LayerBufferSize(std::uint32_t width, std::uint32_t height, std::size_t& pixelBytes,
                     std::size_t& bufferBytes);

// Inflates one layer's stream over the buffer's earlier contents. `produced`
// is the pixel bytes the stream supplied; the rest of the pixels are zero,
// transparent, whatever the buffer held. 3 when the stream is damaged or
// overfills the buffer (zlib's inflate would have refused it), 4 when the
// decompressor can't be allocated; the pixels are then unspecified, and the
// buffer stays usable for the next layer.
ResultCode InflateLayer(ByteSpan compressed, LayerBuffer& buffer, std::size_t& produced);

}  // namespace oxlun

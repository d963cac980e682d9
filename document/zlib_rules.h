// The few deflate streams that libdeflate inflates and zlib's inflate refuses.
// Layers are inflated with libdeflate for speed, but which layers are damaged
// has always been zlib's verdict, so a stream libdeflate took is walked once
// more, block by block, against zlib's rules:
// - a dynamic block that declares more than 286 literal/length or 30 distance
//   codes, or whose code lengths repeat past their count;
// - a literal/length code without an end-of-block code, and precodes that
//   are incomplete or empty (libdeflate takes a single one-bit codeword);
// - a code of a single one-bit codeword read through its unused bit, or a
//   match in a block whose distance code is empty (libdeflate reads both bit
//   values as the one codeword, and an empty code as distance 1);
// - codes 286 and 287 and distance codes 30 and 31 in a fixed block.
// Everything else zlib checks, libdeflate checks alike.
#pragma once

#include "document/bounded_reader.h"

namespace oxlun {

// `blocks` is the deflate data between a zlib header and its check, as
// libdeflate consumed it. True when zlib's inflate takes it as well. Reads
// nothing outside `blocks`, whatever they hold.
bool ZlibTakes(ByteSpan blocks);

}  // namespace oxlun

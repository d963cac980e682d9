// The OpenRaster archive of a document, for painting programs that keep
// layers (Krita, MyPaint, GIMP): each layer's own pixels as a PNG in a stack
// with its opacity and visibility, the composite and a thumbnail, in a zip.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/oxlun/image_writers.h"

namespace oxlun::tool {

// Writes the archive of the document at `input`, whose composite (GetPicture's)
// is `composite`, to `out`, the temporary file of `output`. Hidden layers that
// don't inflate are left out, each with a line in `notes`. False with `error`
// set when the document can't be written whole; `out` is then to be discarded.
bool WriteOra(const std::string& input, const std::string& output, const BitmapRef& composite,
              std::FILE* out, std::vector<std::string>& notes, std::string& error);

}  // namespace oxlun::tool

// The OpenRaster archive of a document, for painting programs that keep
// layers (Krita, MyPaint, GIMP): each layer's own pixels as a PNG in a stack
// with its opacity and visibility, the composite and a thumbnail, in a zip.
#pragma once

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "hosts/picture_service.h"
#include "tools/oxlun/image_writers.h"
#include "tools/oxlun/thread_budget.h"

namespace oxlun::tool {

struct OraSettings {
  std::string name;          // the output, as messages name it
  std::string spillFolder;   // where the encoded images wait: beside the output
  std::time_t modified = 0;  // every entry's time, the document's: one document, one archive
  int compression = kDefaultCompression;
  // The threads the layers may borrow; without one, all is done on the caller's.
  ThreadBudget* budget = nullptr;
};

// Opens the output once everything is encoded; nullptr, with `error` saying
// why, when it can't be.
using OpenOutput = std::function<std::FILE*(std::string& error)>;

// Writes the archive of `document` to the file `open` gives. The bytes are
// the same whatever the threads. Hidden layers that don't inflate are left
// out, each with a line in `notes`. False with `error` set when the document
// can't be written whole; the output is then to be discarded.
bool WriteOra(PictureService& document, const OraSettings& settings, const OpenOutput& open,
              std::vector<std::string>& notes, std::string& error);

}  // namespace oxlun::tool

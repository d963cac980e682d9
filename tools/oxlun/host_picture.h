// A picture asked of the library the way a host asks: by file name, through
// the exports, receiving two malloc'd blocks that are ours to free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hosts/host_bitmap.h"
#include "tools/oxlun/image_writers.h"

namespace oxlun::tool {

class HostPicture {
 public:
  // GetPicture, or GetPreview when `preview`; the export's code (0 on success).
  // On failure whatever blocks the export left in the slots are still freed.
  std::int32_t Load(const std::string& path, bool preview);

  // Reads the header block; false, with `problem` set, when it isn't the
  // bottom-up 24-bit bitmap the library promises.
  bool Check(std::string& problem);

  // Valid after a successful Check, for as long as this object lives.
  BitmapRef bitmap() const {
    return {static_cast<const std::uint8_t*>(blocks_.info),
            static_cast<const std::uint8_t*>(blocks_.bits), shape_.width, shape_.height,
            shape_.rowStride};
  }

 private:
  HostBitmap blocks_;
  BitmapShape shape_;
};

// The export's code as words, as the rest of the library names it.
std::string CodeText(std::int32_t code);

}  // namespace oxlun::tool

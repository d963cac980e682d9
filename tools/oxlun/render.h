// `oxlun render`: documents to PNG, BMP or OpenRaster files, many at a time.
#pragma once

#include "tools/oxlun/command_line.h"

namespace oxlun::tool {

// The exit status: 0 when every file was converted, 1 otherwise.
int RunRender(const RenderOptions& options);

}  // namespace oxlun::tool

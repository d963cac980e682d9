// `oxlun info`: what a document holds, read through the in-process face.
#pragma once

#include "tools/oxlun/command_line.h"

namespace oxlun::tool {

// The exit status: 0 when every file could be read, 1 otherwise.
int RunInfo(const InfoOptions& options);

}  // namespace oxlun::tool

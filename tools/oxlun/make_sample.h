// `oxlun make-sample`: a generated painting, the same one the tests and the
// benchmark draw.
#pragma once

#include "tools/oxlun/command_line.h"

namespace oxlun::tool {

int RunMakeSample(const SampleOptions& options);

}  // namespace oxlun::tool

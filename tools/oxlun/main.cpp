// oxlun: converts QLN documents to PNG through the library's exports, prints
// what they hold, and writes the sample painting.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/oxlun/command_line.h"
#include "tools/oxlun/info.h"
#include "tools/oxlun/make_sample.h"
#include "tools/oxlun/output_file.h"
#include "tools/oxlun/render.h"

int main(int argc, char** argv) {
  using namespace oxlun::tool;
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine commandLine;
  std::string error;
  if (!ParseCommandLine(args, commandLine, error)) {
    std::fprintf(stderr, "oxlun: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  InstallInterruptCleanup();
  switch (commandLine.command) {
    case Command::kRender: return RunRender(commandLine.render);
    case Command::kInfo: return RunInfo(commandLine.info);
    case Command::kMakeSample: return RunMakeSample(commandLine.sample);
    case Command::kHelp: break;
  }
  std::fputs(kUsage, stdout);
  return 0;
}

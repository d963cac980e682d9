// oxlun: converts QLN documents to PNG, BMP and OpenRaster through the
// picture service, prints what they hold, and writes the sample painting.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/oxlun/command_line.h"
#include "tools/oxlun/info.h"
#include "tools/oxlun/make_sample.h"
#include "tools/oxlun/output_file.h"
#include "tools/oxlun/render.h"

namespace {

// Flushes at once, since a short text can sit in the buffer and a failed write would otherwise go
// unnoticed. The result serves as the exit status.
int Print(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "oxlun: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace oxlun::tool;
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine commandLine;
  std::string error;
  if (!ParseCommandLine(args, commandLine, error)) {
    std::fprintf(stderr, "oxlun: %s\n%s", error.c_str(), Usage().c_str());
    // A command line that can't be parsed exits with 2, apart from the 1 of a failed print or info
    // run.
    return 2;
  }
  InstallInterruptCleanup();
  switch (commandLine.command) {
    case Command::kRender: return RunRender(commandLine.render);
    case Command::kInfo: return RunInfo(commandLine.info);
    case Command::kMakeSample: return RunMakeSample(commandLine.sample);
    // The literals are joined at compile time, so OXLUN_VERSION must itself be a string literal.
    case Command::kVersion: return Print("oxlun " OXLUN_VERSION "\n");
    // Leaves the switch for the usage text below.
    case Command::kHelp: break;
  }
  return Print(Usage(commandLine.helpTopic));
}

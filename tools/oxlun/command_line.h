// What the user asked for, parsed from argv. Parsing never exits: a usage
// error comes back as a message and the caller prints the usage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builder/painting.h"
#include "hosts/picture_service.h"
#include "tools/oxlun/image_writers.h"
#include "tools/oxlun/output_format.h"

namespace oxlun::tool {

using oxlun::kDefaultMaxPixels;

enum class Command { kRender, kInfo, kMakeSample, kHelp, kVersion };

struct RenderOptions {
  std::vector<std::string> inputs;
  std::optional<std::string> output;     // -o, one input only; "-" is standard output
  std::optional<std::string> directory;  // -d
  bool preview = false;
  OutputFormat format = OutputFormat::kPng;  // from --bmp, --ora or -o's extension
  unsigned jobs = 0;  // threads at once; 0: one per core
  std::uint64_t maxPixels = kDefaultMaxPixels;
  int compression = kDefaultCompression;  // zlib's level for every PNG
};

struct InfoOptions {
  std::vector<std::string> inputs;
  bool json = false;
};

struct SampleOptions {
  std::string output;
  builder::PaintingOptions painting;  // its defaults unless --size or --layers
};

struct CommandLine {
  Command command = Command::kHelp;
  // With kHelp: the command whose usage is asked for; kHelp for all of them.
  Command helpTopic = Command::kHelp;
  RenderOptions render;
  InfoOptions info;
  SampleOptions sample;
};

// False with `error` set when the arguments don't make a valid command.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error);

// The usage of one command, or of all with kHelp.
std::string Usage(Command topic = Command::kHelp);

}  // namespace oxlun::tool

#include "tools/oxlun/command_line.h"

#include <charconv>
#include <limits>

namespace oxlun::tool {

const char kUsage[] =
    "usage: oxlun render FILE... [-o OUT | -d DIR] [--preview] [--bmp | --ora] [-j N] [--max-pixels N]\n"
    "       oxlun info FILE...\n"
    "       oxlun make-sample OUT.qln [--size WxH] [--layers N]\n"
    "\n"
    "render       composite each QLN document and write it as a PNG (or BMP) file,\n"
    "             next to the document unless -o or -d says otherwise\n"
    "  -o OUT     the output file (one document only)\n"
    "  -d DIR     write the outputs into DIR\n"
    "  --preview  write the document's stored preview instead (NAME.preview.png)\n"
    "  --bmp      write the bitmap as the library gives it, as a .bmp file\n"
    "  --ora      write the layers, for Krita, MyPaint or GIMP, as an OpenRaster .ora file\n"
    "             (also chosen by -o OUT.ora)\n"
    "  -j N       convert N files at a time (default: one per core)\n"
    "  --max-pixels N\n"
    "             refuse pictures of more than N pixels (default 178000000)\n"
    "info         print each document's size, preview and layer table\n"
    "make-sample  write a generated painting (default 1024x768, 8 layers)\n";

namespace {

bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && out <= max;
}

// Splits "--name=value" and "-jN"; `value` stays empty when none is attached.
struct Option {
  std::string name;
  std::optional<std::string> value;
};

Option SplitOption(const std::string& arg) {
  if (arg.rfind("--", 0) == 0) {
    std::size_t eq = arg.find('=');
    if (eq != std::string::npos) return {arg.substr(0, eq), arg.substr(eq + 1)};
    return {arg, std::nullopt};
  }
  if (arg.size() > 2) return {arg.substr(0, 2), arg.substr(2)};
  return {arg, std::nullopt};
}

class Arguments {
 public:
  Arguments(const std::vector<std::string>& args, std::size_t first) : args_(args), next_(first) {}

  bool Done() const { return next_ >= args_.size(); }
  const std::string& Next() { return args_[next_++]; }

  // The option's value: attached to it, or the next argument.
  bool Value(const Option& option, std::string& value, std::string& error) {
    if (option.value) {
      value = *option.value;
      return true;
    }
    if (Done()) {
      error = option.name + " needs a value";
      return false;
    }
    value = Next();
    return true;
  }

 private:
  const std::vector<std::string>& args_;
  std::size_t next_;
};

bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

bool ParseRender(Arguments& args, RenderOptions& out, std::string& error) {
  bool onlyFiles = false;
  while (!args.Done()) {
    const std::string& arg = args.Next();
    if (onlyFiles || !IsOption(arg)) {
      out.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyFiles = true;
      continue;
    }
    Option option = SplitOption(arg);
    std::string value;
    if (option.name == "--preview" && !option.value) {
      out.preview = true;
    } else if (option.name == "--bmp" && !option.value) {
      out.bmp = true;
    } else if (option.name == "--ora" && !option.value) {
      out.ora = true;
    } else if (option.name == "-o") {
      if (!args.Value(option, value, error)) return false;
      if (out.output || value.empty()) {
        error = out.output ? "-o given twice" : "-o needs a file name";
        return false;
      }
      out.output = value;
    } else if (option.name == "-d") {
      if (!args.Value(option, value, error)) return false;
      if (out.directory || value.empty()) {
        error = out.directory ? "-d given twice" : "-d needs a directory";
        return false;
      }
      out.directory = value;
    } else if (option.name == "-j") {
      std::uint64_t jobs = 0;
      if (!args.Value(option, value, error)) return false;
      if (!ParseNumber(value, 4096, jobs) || jobs == 0) {
        error = "-j needs a number of jobs from 1 to 4096, not '" + value + "'";
        return false;
      }
      out.jobs = static_cast<unsigned>(jobs);
    } else if (option.name == "--max-pixels") {
      if (!args.Value(option, value, error)) return false;
      if (!ParseNumber(value, std::numeric_limits<std::uint64_t>::max(), out.maxPixels)) {
        error = "--max-pixels needs a number of pixels, not '" + value + "'";
        return false;
      }
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }
  const std::string ora = ".ora";
  if (out.output && !out.bmp && out.output->size() > ora.size() &&
      out.output->compare(out.output->size() - ora.size(), ora.size(), ora) == 0) {
    out.ora = true;
  }
  if (out.inputs.empty()) {
    error = "render needs at least one file";
  } else if (out.ora && (out.bmp || out.preview)) {
    error = out.bmp ? "--ora and --bmp can't be used together"
                    : "--ora writes the layers; --preview can't be used with it";
  } else if (out.output && out.directory) {
    error = "-o and -d can't be used together";
  } else if (out.output && out.inputs.size() > 1) {
    error = "-o takes one input file; use -d for many";
  }
  return error.empty();
}

bool ParseInfo(Arguments& args, InfoOptions& out, std::string& error) {
  bool onlyFiles = false;
  while (!args.Done()) {
    const std::string& arg = args.Next();
    if (!onlyFiles && arg == "--") {
      onlyFiles = true;
    } else if (!onlyFiles && IsOption(arg)) {
      error = "unknown option " + arg;
      return false;
    } else {
      out.inputs.push_back(arg);
    }
  }
  if (out.inputs.empty()) error = "info needs at least one file";
  return error.empty();
}

bool ParseSize(const std::string& text, builder::PaintingOptions& out) {
  std::size_t x = text.find('x');
  std::uint64_t width = 0, height = 0;
  if (x == std::string::npos || !ParseNumber(text.substr(0, x), 65535, width) ||
      !ParseNumber(text.substr(x + 1), 65535, height) || width == 0 || height == 0) {
    return false;
  }
  out.width = static_cast<std::uint16_t>(width);
  out.height = static_cast<std::uint16_t>(height);
  return true;
}

bool ParseSample(Arguments& args, SampleOptions& out, std::string& error) {
  bool haveOutput = false;
  bool onlyFiles = false;
  while (!args.Done()) {
    const std::string& arg = args.Next();
    if (onlyFiles || !IsOption(arg)) {
      if (haveOutput) {
        error = "make-sample writes one file";
        return false;
      }
      out.output = arg;
      haveOutput = true;
      continue;
    }
    if (arg == "--") {
      onlyFiles = true;
      continue;
    }
    Option option = SplitOption(arg);
    std::string value;
    if (option.name == "--size") {
      if (!args.Value(option, value, error)) return false;
      if (!ParseSize(value, out.painting)) {
        error = "--size needs WIDTHxHEIGHT, each from 1 to 65535, not '" + value + "'";
        return false;
      }
    } else if (option.name == "--layers") {
      std::uint64_t layers = 0;
      if (!args.Value(option, value, error)) return false;
      if (!ParseNumber(value, 65535, layers)) {
        error = "--layers needs a number from 0 to 65535, not '" + value + "'";
        return false;
      }
      out.painting.layers = static_cast<int>(layers);
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }
  if (!haveOutput || out.output.empty()) error = "make-sample needs an output file";
  return error.empty();
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error) {
  error.clear();
  if (args.empty()) {
    error = "no command given";
    return false;
  }
  const std::string& command = args[0];
  Arguments rest(args, 1);
  if (command == "-h" || command == "--help" || command == "help") {
    out.command = Command::kHelp;
    return true;
  }
  if (command == "render") {
    out.command = Command::kRender;
    return ParseRender(rest, out.render, error);
  }
  if (command == "info") {
    out.command = Command::kInfo;
    return ParseInfo(rest, out.info, error);
  }
  if (command == "make-sample") {
    out.command = Command::kMakeSample;
    return ParseSample(rest, out.sample, error);
  }
  error = "unknown command '" + command + "'";
  return false;
}

}  // namespace oxlun::tool

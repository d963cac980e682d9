/*
 * Turns the argument list into a filled CommandLine, or into a message saying why it can't, and
 * builds the usage text from one table of commands. The first argument picks the command; the rest
 * go through a cursor that the command's own parser reads from left to right, stopping at the
 * first error or help request it meets. How -o, -d, the format and the preview fit together is
 * settled after the arguments run out, since they may come in any order. Results are written as
 * parsing goes, so a failed parse can leave them partly filled.
 */
#include "tools/oxlun/command_line.h"

#include <charconv>
#include <limits>
#include <optional>

namespace oxlun::tool {

namespace {

struct CommandHelp {
  Command command;
  const char* name;
  const char* synopsis;
  std::string details;
};

// One row for each command with a usage of its own. kHelp and kVersion have no row, which lets
// ParseCommandLine read kHelp as "no match". The rows are built on each call because the details
// splice in ExtensionList and the default compression.
std::vector<CommandHelp> Commands() {
  return {
      {Command::kRender, "render",
       "oxlun render FILE... [-o OUT | -d DIR] [--preview] [--bmp | --ora] [-j N] [--max-pixels N]\n"
       "                    [--compression N]",
       "render       composite each QLN document and write it as a PNG (or BMP) file,\n"
       "             next to the document unless -o or -d says otherwise\n"
       "  -o OUT     the output file (one document only); its extension picks the\n"
       "             format (" + ExtensionList() + "; none: PNG); -o - writes to standard output\n"
       "  -d DIR     write the outputs into DIR\n"
       "  --preview  write the document's stored preview instead (NAME.preview.png)\n"
       "  --bmp      write the bitmap as the library gives it, as a .bmp file\n"
       "  --ora      write the layers, for Krita, MyPaint or GIMP, as an OpenRaster .ora file\n"
       "  -j N       use N threads at once (default: one per core): N files at a time,\n"
       "             and an archive's layers encoded on the threads other files leave idle\n"
       "  --max-pixels N\n"
       "             refuse pictures of more than N pixels (default 178000000)\n"
       "  --compression N\n"
       "             zlib's level for PNG files and the archive's PNGs, from 0 (fastest,\n"
       "             largest) to 9 (slowest, smallest); default " +
           std::to_string(kDefaultCompression) + "\n"},
      {Command::kInfo, "info", "oxlun info [--json] FILE...",
       "info         print each document's size, preview and layer table\n"
       "  --json     as one JSON object per document, each on a line of its own\n"},
      {Command::kMakeSample, "make-sample", "oxlun make-sample OUT.qln [--size WxH] [--layers N]",
       "make-sample  write a generated painting (default 1024x768, 8 layers)\n"},
  };
}

}  // namespace

std::string Usage(Command topic) {
  std::string synopses;
  std::string details;
  for (const CommandHelp& help : Commands()) {
    if (topic != Command::kHelp && topic != help.command) continue;
    // Both prefixes are seven characters wide, so the synopses line up. The second line of
    // render's synopsis is indented twenty columns to fall under the text after "usage: oxlun
    // render ".
    synopses += (synopses.empty() ? "usage: " : "       ") + std::string(help.synopsis) + "\n";
    details += help.details;
  }
  if (topic == Command::kHelp) {
    synopses += "       oxlun --version\n";
    details += "COMMAND --help prints that command's usage alone.\n";
  }
  return synopses + "\n" + details;
}

namespace {

// Accepts the text only if all of it is a decimal number no greater than `max`: "12x" fails
// because parsing stops before the end, and a number too big for 64 bits fails through `ec`. A
// number over `max` has already been stored when false comes back, as 4097 is for -j, so `out`
// means something only on true.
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

// "--size=10x20" gives "--size" and "10x20"; "-j8" gives "-j" and "8". A short option takes
// everything after its letter, so "-j=8" has the value "=8", which ParseNumber refuses. "--size="
// has an attached empty value, which differs from having none: the next argument is then not
// consumed.
Option SplitOption(const std::string& arg) {
  if (arg.rfind("--", 0) == 0) {
    std::size_t eq = arg.find('=');
    if (eq != std::string::npos) return {arg.substr(0, eq), arg.substr(eq + 1)};
    return {arg, std::nullopt};
  }
  if (arg.size() > 2) return {arg.substr(0, 2), arg.substr(2)};
  return {arg, std::nullopt};
}

// A forward-only cursor shared by a parser's loop and Value. It refers to the caller's vector,
// which must outlive it unchanged; Next doesn't check the end, so Done must be false before it is
// called.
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
    // The next argument is taken whatever it looks like, so "-o -" works, and "-d --bmp" names a
    // directory called "--bmp".
    value = Next();
    return true;
  }

 private:
  const std::vector<std::string>& args_;
  std::size_t next_;
};

// A lone "-" is not an option, so the parsers take it as a file name.
bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// --bmp and --ora each name a format; only one may.
bool SetFormat(RenderOptions& out, OutputFormat format, const std::string& option,
               std::string& formatOption, std::string& error) {
  // Repeating the same option is harmless; only a different one conflicts. `formatOption` is kept
  // for the message and to tell a chosen format from the default.
  if (!formatOption.empty() && formatOption != option) {
    error = formatOption + " and " + option + " can't be used together";
    return false;
  }
  out.format = format;
  formatOption = option;
  return true;
}

// -o names its format by its extension, and a format option must agree.
bool ResolveOutputFormat(RenderOptions& out, const std::string& formatOption, std::string& error) {
  if (!out.output) return true;
  const std::string extension(ExtensionOfPath(*out.output));
  if (extension.empty()) return true;
  std::optional<OutputFormat> named = FormatOfExtension(extension);
  if (!named) {
    error = "-o " + *out.output + ": cannot write " + extension + " files; the formats are " +
            ExtensionList();
    return false;
  }
  // The default PNG counts as no choice, so "-o a.bmp" alone quietly becomes BMP, while "--bmp -o
  // a.png" is refused. An -o name without an extension returned earlier and keeps the format
  // already set.
  if (!formatOption.empty() && *named != out.format) {
    error = "-o " + *out.output + " and " + formatOption + " ask for different formats";
    return false;
  }
  out.format = *named;
  return true;
}

// Returns true with `help` set as soon as help is asked for, before the closing checks, so "render
// --help" needs no file. An error in an earlier argument still wins.
bool ParseRender(Arguments& args, RenderOptions& out, bool& help, std::string& error) {
  bool onlyFiles = false;
  std::string formatOption;  // the option that chose the format, if one did
  while (!args.Done()) {
    // The reference stays good after Value moves the cursor, because it points into the argument
    // vector and not into the cursor.
    const std::string& arg = args.Next();
    if (onlyFiles || !IsOption(arg)) {
      out.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyFiles = true;
      continue;
    }
    if (IsHelp(arg)) {
      help = true;
      return true;
    }
    Option option = SplitOption(arg);
    std::string value;
    // The flags take no value, so "--preview=yes" falls through to the unknown option error
    // instead of having its value dropped.
    if (option.name == "--preview" && !option.value) {
      out.preview = true;
    } else if (option.name == "--bmp" && !option.value) {
      if (!SetFormat(out, OutputFormat::kBmp, option.name, formatOption, error)) return false;
    } else if (option.name == "--ora" && !option.value) {
      if (!SetFormat(out, OutputFormat::kOra, option.name, formatOption, error)) return false;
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
      // Zero is refused here although RenderOptions uses 0 for one thread per core; that default
      // is reached by leaving -j out.
      if (!ParseNumber(value, 4096, jobs) || jobs == 0) {
        error = "-j needs a number of jobs from 1 to 4096, not '" + value + "'";
        return false;
      }
      out.jobs = static_cast<unsigned>(jobs);
    } else if (option.name == "--compression") {
      std::uint64_t level = 0;
      if (!args.Value(option, value, error)) return false;
      if (!ParseNumber(value, 9, level)) {
        error = "--compression needs a level from 0 to 9, not '" + value + "'";
        return false;
      }
      out.compression = static_cast<int>(level);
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
  if (out.inputs.empty()) {
    error = "render needs at least one file";
  } else if (out.output && out.directory) {
    error = "-o and -d can't be used together";
  } else if (out.output && out.inputs.size() > 1) {
    error = "-o takes one input file; use -d for many";
  }
  // Relies on `error` being empty on entry, which ParseCommandLine sees to. The format is resolved
  // only when the checks above passed, so their message is not overwritten.
  if (!error.empty() || !ResolveOutputFormat(out, formatOption, error)) return false;
  // Tested after the format is resolved, so "--preview -o a.ora" is caught as well as "--preview
  // --ora".
  if (out.format == OutputFormat::kOra && out.preview) {
    error = "--ora writes the layers; --preview can't be used with it";
    return false;
  }
  return true;
}

// Compares whole arguments without splitting them, since no option here takes a value; "--json=1"
// is therefore unknown.
bool ParseInfo(Arguments& args, InfoOptions& out, bool& help, std::string& error) {
  bool onlyFiles = false;
  while (!args.Done()) {
    const std::string& arg = args.Next();
    if (!onlyFiles && arg == "--") {
      onlyFiles = true;
    } else if (!onlyFiles && IsHelp(arg)) {
      help = true;
      return true;
    } else if (!onlyFiles && arg == "--json") {
      out.json = true;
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

// Splits at the first "x": "1024x768" gives 1024 and 768, while "10x20x30" fails because "20x30"
// is not a number. The 65535 limit makes the casts to 16 bits lossless, and `out` is untouched on
// failure.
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

bool ParseSample(Arguments& args, SampleOptions& out, bool& help, std::string& error) {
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
    if (IsHelp(arg)) {
      help = true;
      return true;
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
  // An empty argument counts as the one output name in the loop, so emptiness has to be tested
  // here too.
  if (!haveOutput || out.output.empty()) error = "make-sample needs an output file";
  return error.empty();
}

}  // namespace

// `out` should arrive with its defaults: options not given keep what it holds, and the help lookup
// below reads a helpTopic still at kHelp as a name that matched nothing.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error) {
  error.clear();
  if (args.empty()) {
    error = "no command given";
    return false;
  }
  const std::string& command = args[0];
  if (IsHelp(command) || command == "help") {
    out.command = Command::kHelp;
    if (args.size() < 2) return true;
    for (const CommandHelp& help : Commands()) {
      if (args[1] == help.name) out.helpTopic = help.command;
    }
    if (out.helpTopic == Command::kHelp) error = "no help for '" + args[1] + "': not a command";
    return error.empty();
  }
  if (command == "--version") {
    out.command = Command::kVersion;
    return true;
  }
  Arguments rest(args, 1);
  bool help = false;
  bool parsed = false;
  if (command == "render") {
    out.command = Command::kRender;
    parsed = ParseRender(rest, out.render, help, error);
  } else if (command == "info") {
    out.command = Command::kInfo;
    parsed = ParseInfo(rest, out.info, help, error);
  } else if (command == "make-sample") {
    out.command = Command::kMakeSample;
    parsed = ParseSample(rest, out.sample, help, error);
  } else {
    error = "unknown command '" + command + "'";
  }
  // The parser recorded only that help was wanted. For "info --help" the command just set, kInfo,
  // becomes the topic and kHelp takes its place, so the caller handles it like "help info".
  if (help) {
    out.helpTopic = out.command;
    out.command = Command::kHelp;
  }
  return parsed;
}

}  // namespace oxlun::tool

// What the tool does with arguments it can't use: the usage, status 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_files.h"
#include "tests/tools/tool_runner.h"

namespace oxlun::testing {
namespace {

// Runs each bad command line as its own process and holds it to one contract: status 2, nothing on
// stdout, and on stderr the message first with the render usage after it.
TEST(CommandLine, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    // Compared as a prefix after "oxlun: ", so a row may stop short: the .gz row leaves out the
    // list of formats that the .jpg row spells out.
    const char* message;
  };
  // The test creates none of the files named here, so the arguments have to be judged without a
  // readable input. Several rows sit just past a limit: level 10 where 9 is the highest, a width
  // of 65536 where 16 bits end at 65535, and a pixel count too large for 64 bits.
  const Case cases[] = {
      {{}, "no command given"},
      {{"paint", "a.qln"}, "unknown command 'paint'"},
      {{"render"}, "render needs at least one file"},
      {{"render", "a.qln", "b.qln", "-o", "c.png"}, "-o takes one input file"},
      {{"render", "a.qln", "-o", "c.png", "-d", "out"}, "-o and -d can't be used together"},
      {{"render", "a.qln", "-o"}, "-o needs a value"},
      {{"render", "a.qln", "-j", "0"}, "-j needs a number of jobs"},
      {{"render", "a.qln", "-j", "many"}, "-j needs a number of jobs"},
      {{"render", "a.qln", "--max-pixels", "-5"}, "--max-pixels needs a number"},
      {{"render", "a.qln", "--max-pixels", "99999999999999999999999"}, "--max-pixels needs a number"},
      {{"render", "a.qln", "--fast"}, "unknown option --fast"},
      {{"render", "a.qln", "--compression", "10"}, "--compression needs a level from 0 to 9, not '10'"},
      {{"render", "a.qln", "--compression=-1"}, "--compression needs a level from 0 to 9, not '-1'"},
      {{"render", "a.qln", "--compression"}, "--compression needs a value"},
      // -o's extension names the format; the ones it can't write are refused
      // in any case, listing those it can.
      {{"render", "a.qln", "-o", "c.jpg"}, "-o c.jpg: cannot write .jpg files; the formats are .png, .bmp"},
      {{"render", "a.qln", "-o", "c.WEBP"}, "-o c.WEBP: cannot write .WEBP files; the formats are .png, .bmp"},
      {{"render", "a.qln", "-o", "c.tar.gz"}, "-o c.tar.gz: cannot write .gz files"},
      {{"render", "a.qln", "-o", "c.PNG", "--bmp"}, "-o c.PNG and --bmp ask for different formats"},
      {{"render", "a.qln", "b.qln", "-o", "-"}, "-o takes one input file"},
      {{"help", "paint"}, "no help for 'paint': not a command"},
      {{"render", "a.qln", "--ora", "--bmp"}, "--ora and --bmp can't be used together"},
      {{"render", "a.qln", "--bmp", "--ora"}, "--bmp and --ora can't be used together"},
      {{"render", "a.qln", "-o", "c.png", "--ora"}, "-o c.png and --ora ask for different formats"},
      {{"render", "a.qln", "-o", "a.ora", "--preview"}, "--ora writes the layers; --preview can't be used with it"},
      {{"info"}, "info needs at least one file"},
      {{"info", "-v", "a.qln"}, "unknown option -v"},
      {{"make-sample"}, "make-sample needs an output file"},
      {{"make-sample", "a.qln", "b.qln"}, "make-sample writes one file"},
      {{"make-sample", "a.qln", "--size", "100"}, "--size needs WIDTHxHEIGHT"},
      {{"make-sample", "a.qln", "--size", "0x10"}, "--size needs WIDTHxHEIGHT"},
      {{"make-sample", "a.qln", "--size", "65536x10"}, "--size needs WIDTHxHEIGHT"},
      {{"make-sample", "a.qln", "--layers", "70000"}, "--layers needs a number"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    // Names the failing row by its command line; for the first row, which has no arguments, the
    // trace is empty.
    SCOPED_TRACE(joined);
    ToolResult run = RunTool(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // Position 0 means that nothing may come before the message; a missing message gives npos and
    // fails as well.
    EXPECT_EQ(run.err.find(std::string("oxlun: ") + c.message), 0u) << run.err;
    EXPECT_NE(run.err.find("usage: oxlun render FILE..."), std::string::npos) << run.err;
  }
}

// Help that was asked for is a success: the usage goes to stdout with status 0, where the same
// usage after an error goes to stderr with status 2.
TEST(CommandLine, HelpGoesToStdout) {
  for (const char* flag : {"-h", "--help", "help"}) {
    SCOPED_TRACE(flag);
    ToolResult run = RunTool({flag});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find("usage: oxlun render FILE..."), 0u);
    EXPECT_EQ(run.err, "");
    // The full usage names every command and the version option.
    for (const char* line : {"oxlun info [--json]", "oxlun make-sample", "oxlun --version"}) {
      EXPECT_NE(run.out.find(line), std::string::npos) << line;
    }
  }
}

// An extension it can't write is refused before the input is read or any
// file is made, whatever else the command line asks for.
TEST(CommandLine, AnExtensionItCannotWriteChangesNothing) {
  // The first name shows that only the last extension counts, .jpg and not .png. The second lies
  // in a directory that doesn't exist, so a tool that made directories early would leave "new"
  // behind.
  const char* outputs[] = {"out.png.jpg", "new/out.tiff"};
  for (const char* output : outputs) {
    SCOPED_TRACE(output);
    TempDir dir;
    // If the tool read this input first, it would complain about the document instead, which the
    // check on "not a QLN document" below would catch.
    const std::string input = dir.Write("a.qln", builder::Bytes(200, 'x'));  // not a document
    ToolResult run = RunTool({"render", input, "-o", dir.path() + "/" + output});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // The expected text stops after the dot, so one check fits both .jpg and .tiff.
    EXPECT_EQ(run.err.find("oxlun: -o " + dir.path() + "/" + output + ": cannot write ."), 0u) << run.err;
    EXPECT_EQ(run.err.find("not a QLN document"), std::string::npos) << run.err;
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"a.qln"});
  }
}

// Each command's --help (or -h, or `help COMMAND`) prints that command's
// usage alone on stdout, even among other arguments, bad ones included.
TEST(CommandLine, CommandHelpGoesToStdout) {
  struct Case {
    std::vector<std::string> args;
    const char* first;       // the usage's first line
    const char* notShown;    // a line of another command's usage
  };
  // The second row pairs -h with an output name that would otherwise be refused with status 2, so
  // help has to win over the error.
  const Case cases[] = {
      {{"render", "--help"}, "usage: oxlun render FILE... [-o OUT | -d DIR]", "oxlun info"},
      {{"render", "a.qln", "-o", "x.jpg", "-h"}, "usage: oxlun render FILE...", "make-sample"},
      {{"help", "render"}, "usage: oxlun render FILE...", "oxlun info"},
      {{"info", "--json", "--help"}, "usage: oxlun info [--json] FILE...", "oxlun render"},
      {{"make-sample", "-h"}, "usage: oxlun make-sample OUT.qln", "oxlun render"},
  };
  std::vector<std::string> outputs;
  for (const Case& c : cases) {
    // Reads args[1], so a new row needs at least two arguments.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ToolResult run = RunTool(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find(c.first), 0u) << run.out;
    EXPECT_EQ(run.out.find(c.notShown), std::string::npos) << run.out;
    outputs.push_back(run.out);
  }
  // The indexes follow the order of the table above; moving its rows means changing them.
  EXPECT_EQ(outputs[0], outputs[2]);  // render --help, help render
}

TEST(CommandLine, VersionIsTheProjectVersion) {
  ToolResult run = RunTool({"--version"});
  EXPECT_EQ(run.status, 0);
  // The literals are joined by the preprocessor's output, so OXLUN_PROJECT_VERSION has to expand
  // to a string literal.
  EXPECT_EQ(run.out, "oxlun " OXLUN_PROJECT_VERSION "\n");
  EXPECT_EQ(run.err, "");
}

TEST(CommandLine, ADoubleDashEndsTheOptions) {
  TempDir dir;
  const std::string name = dir.path() + "/-odd.qln";
  // Fatal on failure, because the render below needs the file this makes.
  ASSERT_EQ(RunTool({"make-sample", "--size", "4x4", "--", name}).status, 0);
  ToolResult run = RunTool({"render", "--", name});
  EXPECT_EQ(run.status, 0) << run.err;
  // Without -o the picture lands beside its input with the extension replaced: -odd.qln gives
  // -odd.png.
  EXPECT_TRUE(Exists(dir.path() + "/-odd.png"));
}

}  // namespace
}  // namespace oxlun::testing

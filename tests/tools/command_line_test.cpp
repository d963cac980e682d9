// What the tool does with arguments it can't use: the usage, status 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_files.h"
#include "tests/tools/tool_runner.h"

namespace oxlun::testing {
namespace {

TEST(CommandLine, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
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
      {{"render", "a.qln", "--ora", "--bmp"}, "--ora and --bmp can't be used together"},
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
    SCOPED_TRACE(joined);
    ToolResult run = RunTool(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.find(std::string("oxlun: ") + c.message), 0u) << run.err;
    EXPECT_NE(run.err.find("usage: oxlun render FILE..."), std::string::npos) << run.err;
  }
}

TEST(CommandLine, HelpGoesToStdout) {
  for (const char* flag : {"-h", "--help", "help"}) {
    SCOPED_TRACE(flag);
    ToolResult run = RunTool({flag});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find("usage: oxlun render FILE..."), 0u);
    EXPECT_EQ(run.err, "");
  }
}

TEST(CommandLine, ADoubleDashEndsTheOptions) {
  TempDir dir;
  const std::string name = dir.path() + "/-odd.qln";
  ASSERT_EQ(RunTool({"make-sample", "--size", "4x4", "--", name}).status, 0);
  ToolResult run = RunTool({"render", "--", name});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Exists(dir.path() + "/-odd.png"));
}

}  // namespace
}  // namespace oxlun::testing

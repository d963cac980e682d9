// `oxlun info` and `oxlun make-sample`, run as processes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "builder/painting.h"
#include "tests/test_files.h"
#include "tests/tools/tool_runner.h"

namespace oxlun::testing {
namespace {

using builder::Bytes;

// Sets the stored stream directly instead of giving pixels to compress, so the size that info
// reports is exactly the length passed in.
builder::LayerSpec Layer(std::uint8_t opacity, std::uint8_t flags, Bytes stream) {
  builder::LayerSpec layer;
  layer.opacity = opacity;
  layer.flags = flags;
  layer.stream = std::move(stream);
  return layer;
}

// Covers what the table has to tell apart. Only the lowest flag bit decides visibility: 1 and 3
// have it set and print as visible, while 0xFE has every other bit set and prints as hidden.
builder::DocumentSpec ThreeLayersAndAPreview() {
  builder::DocumentSpec spec;
  spec.width = 640;
  spec.height = 480;
  spec.previewWidth = 4;
  spec.previewHeight = 3;
  // 4 x 3 pixels at 4 bytes each make the 48 bytes that info prints.
  spec.previewPixels = builder::NoiseBytes(48, 1);
  spec.layers.push_back(Layer(128, 1, Bytes(1234, 0)));
  // Hidden, with a stream that isn't zlib at all: info never inflates.
  spec.layers.push_back(Layer(72, 0xFE, Bytes(17, 0xEE)));
  // An opacity above the full weight of 128 is legal and is reported as it stands, not clamped.
  spec.layers.push_back(Layer(200, 3, Bytes(5, 1)));
  return spec;
}

builder::DocumentSpec NoPreviewNoLayers() {
  builder::DocumentSpec spec;
  spec.width = 3;
  spec.height = 2;
  spec.infoLength = 80;  // the room a real document has; the 89-byte floor
  return spec;
}

// Pins the whole output, column widths included. The percentages are opacity × 100 / 128 without
// the fraction: 72 gives 56.25, printed as 56, and 200 gives 156.25, printed as 156.
TEST(Info, PrintsSizePreviewAndLayerTable) {
  TempDir dir;
  const std::string input = dir.Write("doc.qln", builder::BuildDocument(ThreeLayersAndAPreview()));

  ToolResult run = RunTool({"info", input});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, input + "\n"
                     "  picture  640 x 480 pixels, 24 bits per pixel\n"
                     "  preview  4 x 3 pixels (48 bytes)\n"
                     "  layers   3, lowest first\n"
                     "    layer  shown    opacity         compressed bytes\n"
                     "        1  visible  128/128 (100%)              1234\n"
                     "        2  hidden    72/128 ( 56%)                17\n"
                     "        3  visible  200/128 (156%)                 5\n");
}

// An empty document is no error: the preview line says so in words and the layer line stays, with
// a count of 0 and no table below it.
TEST(Info, NoPreviewAndNoLayers) {
  TempDir dir;
  const std::string input = dir.Write("empty.qln", builder::BuildDocument(NoPreviewNoLayers()));
  ToolResult run = RunTool({"info", input});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, input + "\n"
                     "  picture  3 x 2 pixels, 24 bits per pixel\n"
                     "  preview  none stored\n"
                     "  layers   0, lowest first\n");
}

// The good file comes last on the command line, so its output proves that the run went on after
// three different failures; the status is still 1.
TEST(Info, BadFilesAreNamedAndTheOthersStillPrinted) {
  builder::DocumentSpec spec;
  spec.width = 8;
  spec.height = 8;
  spec.layers.push_back(Layer(128, 1, Bytes(100, 0)));
  Bytes good = builder::BuildDocument(spec);
  // Overrides only the length that is declared; the stream itself keeps its 100 bytes. The good
  // copy has to be built before this change, since both come from the same spec.
  spec.layers[0].streamLength = 101;  // one byte more than the file holds
  Bytes overrun = builder::BuildDocument(spec);
  TempDir dir;
  const std::string damaged = dir.Write("damaged.qln", overrun);
  const std::string foreign = dir.Write("foreign.qln", Bytes(100, 'x'));
  const std::string fine = dir.Write("fine.qln", good);
  const std::string missing = dir.path() + "/missing.qln";

  ToolResult run = RunTool({"info", damaged, foreign, missing, fine});
  EXPECT_EQ(run.status, 1);
  // Compared as a whole, so the messages must come in the order of the arguments, one line for
  // each bad file.
  EXPECT_EQ(run.err, "oxlun: " + damaged + ": corrupt data\n"
                     "oxlun: " + foreign + ": not a QLN document\n"
                     "oxlun: " + missing + ": cannot read file\n");
  // Position 0 shows that the failed files left nothing on stdout ahead of the good one.
  EXPECT_EQ(run.out.find(fine + "\n  picture  8 x 8 pixels"), 0u) << run.out;
}

using nlohmann::json;

// Every line of `out` as JSON; a line that isn't valid JSON fails the test.
std::vector<json> JsonLines(const std::string& out) {
  std::vector<json> lines;
  std::size_t start = 0;
  // Each round takes the text up to the next line end and moves start past it. For "{}\n" the end
  // is at 2 and start becomes 3, the size of the text.
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    // With exceptions turned off, bad input comes back as a discarded value, so the failure can
    // show the offending line instead of ending the test with a throw.
    json line = json::parse(out.substr(start, end - start), nullptr, false);
    EXPECT_FALSE(line.is_discarded()) << out.substr(start, end - start);
    lines.push_back(line);
  }
  // Text left over after the last line end keeps start below the size. Empty output passes with no
  // lines, so callers check the count themselves.
  EXPECT_EQ(start, out.size()) << "the output doesn't end with a line's end";
  return lines;
}

// Both sides are compared as parsed values, so the order of keys and the spacing are free, but an
// extra or missing field fails.
TEST(InfoJson, OneObjectPerDocument) {
  TempDir dir;
  const std::string full = dir.Write("full.qln", builder::BuildDocument(ThreeLayersAndAPreview()));
  const std::string empty = dir.Write("empty.qln", builder::BuildDocument(NoPreviewNoLayers()));

  ToolResult run = RunTool({"info", "--json", full, empty});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 2u);
  // The path is pasted into the JSON text without escaping, which works only for names with no
  // quotes, backslashes or control characters.
  EXPECT_EQ(lines[0], json::parse(R"({"file": ")" + full + R"(", "width": 640, "height": 480,
      "depth": 24, "preview": {"width": 4, "height": 3, "bytes": 48},
      "layers": [{"visible": true, "opacity": 128, "compressed_bytes": 1234},
                 {"visible": false, "opacity": 72, "compressed_bytes": 17},
                 {"visible": true, "opacity": 200, "compressed_bytes": 5}]})"));
  EXPECT_EQ(lines[1], json::parse(R"({"file": ")" + empty + R"(", "width": 3, "height": 2,
      "depth": 24, "preview": null, "layers": []})"));
}

// With --json a failed file still takes its place in the output, so line n belongs to argument n.
// The good file stands second here to show that, and stderr carries the same messages as without
// --json.
TEST(InfoJson, AFileThatFailsGetsItsLineWithTheError) {
  builder::DocumentSpec spec;
  spec.width = 8;
  spec.height = 8;
  spec.layers.push_back(Layer(128, 1, Bytes(100, 0)));
  const Bytes good = builder::BuildDocument(spec);
  spec.layers[0].streamLength = 101;
  TempDir dir;
  const std::string damaged = dir.Write("damaged.qln", builder::BuildDocument(spec));
  const std::string foreign = dir.Write("foreign.qln", Bytes(100, 'x'));
  const std::string missing = dir.path() + "/missing.qln";
  const std::string fine = dir.Write("fine.qln", good);

  ToolResult run = RunTool({"info", "--json", damaged, fine, foreign, missing});
  EXPECT_EQ(run.status, 1);
  const std::vector<json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 4u);
  // Equality with the whole object means that a failed file's line holds these two fields and
  // nothing else.
  EXPECT_EQ(lines[0], json({{"file", damaged}, {"error", "corrupt data"}}));
  EXPECT_EQ(lines[1]["file"], fine);
  EXPECT_EQ(lines[1]["width"], 8);
  EXPECT_EQ(lines[2], json({{"file", foreign}, {"error", "not a QLN document"}}));
  EXPECT_EQ(lines[3], json({{"file", missing}, {"error", "cannot read file"}}));
  EXPECT_EQ(run.err, "oxlun: " + damaged + ": corrupt data\n"
                     "oxlun: " + foreign + ": not a QLN document\n"
                     "oxlun: " + missing + ": cannot read file\n");
}

// File names are bytes: quotes, line ends and control characters are
// escaped, UTF-8 kept, and bytes that aren't UTF-8 become U+FFFD, so each
// document still has one line of valid JSON.
TEST(InfoJson, AnyFileNameGivesValidJson) {
  struct Case {
    std::string name;
    std::string inJson;  // as the "file" field reads back, after the directory
  };
  // U+FFFD encoded as UTF-8.
  const std::string replacement = "\xEF\xBF\xBD";
  // In the latin1 row each \xE9 opens a three-byte sequence that the next character breaks off, so
  // each gives one replacement. In the last row \xE6\x97 is a single sequence cut short, so its
  // two bytes give one replacement, not two.
  const Case cases[] = {
      {"quote\"and\\back.qln", "quote\"and\\back.qln"},
      {"line\nend\ttab\x01.qln", "line\nend\ttab\x01.qln"},
      {"\xD0\x9A\xD0\xB8\xD1\x80 \xE6\x97\xA5.qln", "\xD0\x9A\xD0\xB8\xD1\x80 \xE6\x97\xA5.qln"},
      {"latin1 \xE9t\xE9.qln", "latin1 " + replacement + "t" + replacement + ".qln"},
      {"cut \xE6\x97.qln", "cut " + replacement + ".qln"},
  };
  const Bytes document = builder::BuildDocument(NoPreviewNoLayers());
  TempDir dir;
  std::vector<std::string> args = {"info", "--json"};
  // All the names go through one run, in table order, so line i of the output is checked against
  // row i.
  for (const Case& c : cases) args.push_back(dir.Write(c.name, document));
  ToolResult run = RunTool(args);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<json> lines = JsonLines(run.out);
  // A line end in a name that was printed raw would split its object and break this count.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i]["file"], dir.path() + "/" + cases[i].inJson);
    EXPECT_EQ(lines[i]["width"], 3);
  }
}

// Each case describes one painting twice, as options for the tool and as PaintingOptions for the
// builder; the two files must match byte for byte.
TEST(MakeSample, WritesTheSharedPainting) {
  struct Case {
    std::vector<std::string> options;
    builder::PaintingOptions painting;
  };
  builder::PaintingOptions small;
  small.width = 64;
  small.height = 40;
  small.layers = 3;
  std::vector<Case> cases = {{{"--size", "64x40", "--layers", "3"}, small}};
  // The default, 1024 x 768 in 8 layers, takes twenty seconds under valgrind
  // and goes through nothing the small painting doesn't.
  if (!UnderValgrind()) cases.push_back({{}, builder::PaintingOptions{}});
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> args = {"make-sample", dir.path() + "/s.qln"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolResult run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadBytes(dir.path() + "/s.qln"), builder::BuildDocument(builder::MakePainting(c.painting)));
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"s.qln"});
  }
}

// Parent directories are not made for the output. This is a failure at run time, so the status is
// 1, not the 2 of a usage error.
TEST(MakeSample, UnwritableOutputIsNamed) {
  TempDir dir;
  const std::string output = dir.path() + "/no/such/dir/s.qln";
  ToolResult run = RunTool({"make-sample", output, "--size", "4x4"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.find("oxlun: " + output + ": cannot create"), 0u) << run.err;
}

}  // namespace
}  // namespace oxlun::testing

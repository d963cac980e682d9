// `oxlun render`, run as a process on documents made here.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "builder/painting.h"
#include "tests/test_files.h"
#include "tests/tools/tool_runner.h"

namespace oxlun::testing {
namespace {

using builder::Bytes;

// The longer side of the stored preview is limited to 24 pixels, so a 70 by 30 painting gets a
// preview of 24 by 10. Tests that must tell two documents apart give them different seeds.
Bytes Painting(std::uint16_t width, std::uint16_t height, std::uint32_t seed = 1) {
  const builder::PaintingOptions options{
      .width = width, .height = height, .layers = 4, .seed = seed, .previewMax = 24};
  return builder::BuildDocument(builder::MakePainting(options));
}

// A document whose picture says which way is up: one opaque layer, its first
// stored row (the bottom of the picture) a different colour from the rest.
Bytes MarkedBottomRow(std::uint16_t width, std::uint16_t height) {
  builder::DocumentSpec spec;
  spec.width = width;
  spec.height = height;
  builder::LayerSpec layer;
  // The four values go in as blue, green, red and alpha: a PNG of this picture must read 50, 100,
  // 200.
  layer.pixels = builder::SolidPixels(width, height, 200, 100, 50, 255);
  for (std::size_t x = 0; x < width; ++x) {
    // The pixels are packed four bytes each, so the first `width` of them are the first stored
    // row. Copying exactly 4 bytes leaves out the literal's closing null. The bytes are 10, 20, 30
    // and 255, again blue first, so the PNG shows 30, 20, 10.
    std::memcpy(layer.pixels.data() + x * 4, "\x0a\x14\x1e\xff", 4);
  }
  spec.layers.push_back(layer);
  return builder::BuildDocument(spec);
}

// The size alone: a picture this large would take gigabytes to composite.
Bytes ClaimsSize(std::uint16_t width, std::uint16_t height) {
  // No layer is added, so the file stays tiny whatever size it claims. The 2 by 2 preview is the
  // only picture it really holds, which is enough for a --preview run.
  builder::DocumentSpec spec;
  spec.width = width;
  spec.height = height;
  spec.previewWidth = 2;
  spec.previewHeight = 2;
  spec.previewPixels = builder::SolidPixels(2, 2, 1, 2, 3, 0);
  spec.infoLength = 80;  // past the smallest file the library opens
  return builder::BuildDocument(spec);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1. A test
// that expects one line therefore also checks that the message is terminated.
int CountLines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

TEST(Render, PngHoldsTheLibraryPictureTopDownInRgb) {
  TempDir dir;
  // An odd width, so the bitmap's rows carry fill bytes the PNG must not.
  const std::string input = dir.Write("painting.qln", Painting(37, 23));
  ToolResult run = RunTool({"render", input});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");

  // The expected pixels come from the library for the same input, so this compares the tool with
  // the library and not with fixed colours. The next test uses literal colours, which would also
  // catch a mistake made on both sides of this comparison.
  HostBitmap bitmap = GetBitmap(input, false);
  ASSERT_EQ(bitmap.code, 0);
  DecodedPng png = ReadPng(dir.path() + "/painting.png");
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.bitDepth, 8);
  EXPECT_EQ(png.colourType, 2);  // RGB, no alpha, no palette
  EXPECT_EQ(png.width, 37u);
  EXPECT_EQ(png.height, 23u);
  // At three bytes a pixel a row of 37 is 111 bytes, which a bitmap pads to 112. The PNG side must
  // hold 37 * 23 * 3 = 2553 bytes; one that kept the padding would have 2576 and be skewed from
  // the second row on.
  EXPECT_EQ(png.pixels, TopDownRgb(bitmap));
}

TEST(Render, PngShowsTheFirstStoredRowAtTheBottomInRgbOrder) {
  TempDir dir;
  const std::string input = dir.Write("marked.qln", MarkedBottomRow(5, 3));
  ASSERT_EQ(RunTool({"render", input}).status, 0);
  DecodedPng png = ReadPng(dir.path() + "/marked.png");
  ASSERT_TRUE(png.ok);
  // Guards the indexing below: 45 bytes, three rows of 15.
  ASSERT_EQ(png.pixels.size(), 5u * 3 * 3);
  for (std::size_t x = 0; x < 5; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(png.pixels[x * 3], 50);  // top row: red first
    EXPECT_EQ(png.pixels[x * 3 + 1], 100);
    EXPECT_EQ(png.pixels[x * 3 + 2], 200);
    // The third row starts at byte 2 * 5 * 3 = 30; for x = 4 the pixel is at 42 to 44, the last
    // three bytes.
    const std::size_t bottom = 2 * 5 * 3 + x * 3;
    EXPECT_EQ(png.pixels[bottom], 30);
    EXPECT_EQ(png.pixels[bottom + 1], 20);
    EXPECT_EQ(png.pixels[bottom + 2], 10);
  }
}

TEST(Render, PreviewPngHoldsTheStoredPreview) {
  TempDir dir;
  const std::string input = dir.Write("painting.qln", Painting(70, 30));
  ToolResult run = RunTool({"render", "--preview", input});
  ASSERT_EQ(run.status, 0) << run.err;
  HostBitmap bitmap = GetBitmap(input, true);
  ASSERT_EQ(bitmap.code, 0);
  DecodedPng png = ReadPng(dir.path() + "/painting.preview.png");
  ASSERT_TRUE(png.ok);
  // 70 by 30 scaled to fit 24: the height is 30 * 24 / 70, a little over 10, and comes out as 10.
  EXPECT_EQ(png.width, 24u);
  EXPECT_EQ(png.height, 10u);
  EXPECT_EQ(png.pixels, TopDownRgb(bitmap));
  // --preview takes the place of the full picture; it does not add a second output.
  EXPECT_FALSE(Exists(dir.path() + "/painting.png"));
}

TEST(Render, BmpIsTheLibraryBitmapBehindAFileHeader) {
  for (bool preview : {false, true}) {
    SCOPED_TRACE(preview ? "preview" : "picture");
    TempDir dir;
    const std::string input = dir.Write("painting.qln", Painting(13, 9));
    std::vector<std::string> args = {"render", "--bmp", input};
    // Added after the input on purpose or not, the option must still count: options and inputs may
    // be mixed in any order.
    if (preview) args.push_back("--preview");
    ToolResult run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    HostBitmap bitmap = GetBitmap(input, preview);
    ASSERT_EQ(bitmap.code, 0);

    Bytes file = ReadBytes(dir.path() + (preview ? "/painting.preview.bmp" : "/painting.bmp"));
    // A 14-byte file header and a 40-byte info header, then the rows at once, with no palette
    // between. For the 13 by 9 picture a row is 39 bytes padded to 40, so the file is 54 + 360 =
    // 414 bytes.
    ASSERT_EQ(file.size(), 14 + 40 + bitmap.rows.size());
    EXPECT_EQ(file, BmpFile(bitmap));
  }
}

// --compression is zlib's level: 0 stores, 9 packs tightest; the picture
// is the same at every level.
TEST(Render, CompressionChangesTheSizeNotThePicture) {
  TempDir dir;
  const std::string input = dir.Write("painting.qln", Painting(61, 47));
  const HostBitmap bitmap = GetBitmap(input, false);
  ASSERT_EQ(bitmap.code, 0);
  std::vector<std::size_t> sizes;
  for (const char* level : {"0", "1", "3", "9"}) {
    SCOPED_TRACE(level);
    // Each level keeps its own file, because level3.png is read again after the loop.
    const std::string output = dir.path() + "/level" + level + ".png";
    ToolResult run = RunTool({"render", input, "--compression", level, "-o", output});
    ASSERT_EQ(run.status, 0) << run.err;
    const DecodedPng png = ReadPng(output);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.pixels, TopDownRgb(bitmap));
    sizes.push_back(ReadBytes(output).size());
  }
  // `sizes` follows the order of the levels, so index 3 is level 9. Level 3 is left out of the
  // comparison; it serves only for the check of the default below.
  EXPECT_GT(sizes[0], sizes[1]);
  EXPECT_GT(sizes[1], sizes[3]);
  // Without the option, today's level.
  ASSERT_EQ(RunTool({"render", input, "-o", dir.path() + "/default.png"}).status, 0);
  EXPECT_EQ(ReadBytes(dir.path() + "/default.png"), ReadBytes(dir.path() + "/level3.png"));
}

// Checks only where the output lands, not what is in it. Each case gets a fresh directory, so a
// file left by an earlier case can't make a later one pass.
TEST(Render, OutputNames) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* input;
    const char* output;  // relative to the test's directory
  };
  const Case cases[] = {
      {"next to the input", {}, "in/a.qln", "in/a.png"},
      {"preview", {"--preview"}, "in/a.qln", "in/a.preview.png"},
      {"bmp", {"--bmp"}, "in/a.qln", "in/a.bmp"},
      {"preview bmp", {"--preview", "--bmp"}, "in/a.qln", "in/a.preview.bmp"},
      {"no extension", {}, "in/a", "in/a.png"},
      {"only the last extension", {}, "in/a.b.qln", "in/a.b.png"},
      {"into a directory", {"-d", "@/out"}, "in/a.qln", "out/a.png"},
      {"into a new directory", {"-d", "@/new/deeper"}, "in/a.qln", "new/deeper/a.png"},
      {"named", {"-o", "@/elsewhere.png"}, "in/a.qln", "elsewhere.png"},
      {"named, attached", {"-o@/x.bmp", "--bmp"}, "in/a.qln", "x.bmp"},
      {"ora", {"--ora"}, "in/a.qln", "in/a.ora"},
      {"ora into a directory", {"--ora", "-d", "@/out"}, "in/a.qln", "out/a.ora"},
      {"ora by its extension", {"-o", "@/layers.ora"}, "in/a.qln", "layers.ora"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directories(dir.path() + "/in");
    // `in` and `out` exist before the run, but `new/deeper` does not: with -d the tool has to make
    // the missing directories itself, parents included.
    std::filesystem::create_directories(dir.path() + "/out");
    const std::string input = dir.Write(c.input, Painting(8, 8));
    std::vector<std::string> args = {"render", input};
    for (std::string option : c.options) {
      // The '@' is looked for anywhere in the option, since in the attached form "-o@/x.bmp" it
      // comes third. Options without one, such as "--bmp", pass unchanged.
      std::size_t at = option.find('@');
      if (at != std::string::npos) option.replace(at, 1, dir.path());
      args.push_back(option);
    }
    ToolResult run = RunTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Exists(dir.path() + "/" + c.output));
  }
}

// Whether `file` is the document's picture (or preview) as a PNG or as the
// library's bitmap in a BMP file.
void ExpectImageOf(const Bytes& file, const std::string& input, bool bmp, bool preview) {
  const HostBitmap bitmap = GetBitmap(input, preview);
  // A failed ASSERT leaves only this helper, not the test that called it, so a caller's loop goes
  // on to its next case.
  ASSERT_EQ(bitmap.code, 0);
  if (bmp) {
    // Comparing inside EXPECT_TRUE makes a failure print this short message, where EXPECT_EQ would
    // print the bytes of both files.
    EXPECT_TRUE(file == BmpFile(bitmap)) << "not the BMP file of the bitmap";
    return;
  }
  const DecodedPng png = DecodePng(file);
  ASSERT_TRUE(png.ok) << "not a PNG file";
  EXPECT_EQ(png.width, bitmap.width);
  EXPECT_EQ(png.height, bitmap.height);
  EXPECT_TRUE(png.pixels == TopDownRgb(bitmap)) << "not the bitmap's pixels";
}

TEST(Render, OutputExtensionPicksTheFormat) {
  struct Case {
    std::vector<std::string> options;  // '@' stands for the test's directory
    const char* output;
    bool bmp;
    bool preview;
  };
  const Case cases[] = {
      {{"-o", "@/x.PNG"}, "x.PNG", false, false},
      {{"-o", "@/x.bmp"}, "x.bmp", true, false},
      {{"-o", "@/x.bmp", "--bmp"}, "x.bmp", true, false},
      {{"--preview", "-o", "@/x.Bmp"}, "x.Bmp", true, true},
      // No extension: PNG, unless --bmp says otherwise.
      {{"-o", "@/x"}, "x", false, false},
      {{"-o", "@/x", "--bmp"}, "x", true, false},
      {{"-o", "@/.bmp"}, ".bmp", false, false},  // a hidden file's name, not an extension
      {{"-o", "@/d.bmp/x"}, "d.bmp/x", false, false},
  };
  // One document serves all the cases. It lives apart from the outputs, so each case starts with a
  // directory free of earlier results.
  TempDir source;
  const std::string input = source.Write("painting.qln", Painting(19, 11));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    TempDir dir;
    // Needed by the "@/d.bmp/x" case: -o does not create missing folders. It also shows that a dot
    // in a folder's name is not taken for the file's extension.
    std::filesystem::create_directories(dir.path() + "/d.bmp");
    std::vector<std::string> args = {"render", input};
    for (std::string option : c.options) {
      // Here a path is always an argument of its own, so looking at the first character is enough.
      if (option[0] == '@') option = dir.path() + option.substr(1);
      args.push_back(option);
    }
    ToolResult run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectImageOf(ReadBytes(dir.path() + "/" + c.output), input, c.bmp, c.preview);
  }
}

TEST(Render, DashWritesTheImageToStandardOutput) {
  struct Case {
    std::vector<std::string> args;  // after the input
    bool bmp;
    bool preview;
  };
  const Case cases[] = {
      {{"-o", "-"}, false, false},
      {{"-o-", "--bmp"}, true, false},
      {{"--preview", "-o", "-"}, false, true},
      {{"-o", "-", "--preview", "--bmp"}, true, true},
  };
  TempDir dir;
  const std::string input = dir.Write("painting.qln", Painting(21, 13));
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    SCOPED_TRACE(joined);
    std::vector<std::string> args = {"render", input};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult run = RunTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The captured text is binary and may contain zero bytes, so it is copied by its iterators,
    // which go by its length and not by a terminator.
    ExpectImageOf(Bytes(run.out.begin(), run.out.end()), input, c.bmp, c.preview);
    // The input's directory must be unchanged: with "-" no picture and no temporary file may
    // appear beside the document.
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"painting.qln"});
  }
}

// The image goes out only once it is whole: a failure leaves standard output
// empty, with one line on stderr.
TEST(Render, StandardOutputGetsNothingWhenTheConversionFails) {
  struct Case {
    const char* name;
    Bytes document;
    std::vector<std::string> options;
    const char* message;
  };
  Bytes truncated = Painting(16, 16);
  // Cutting off the last 10 bytes leaves a start that still passes for a document, so the error is
  // "corrupt data" and not "not a QLN document".
  truncated.resize(truncated.size() - 10);
  const Case cases[] = {
      {"damaged", truncated, {"--bmp"}, "corrupt data"},
      {"over the pixel limit", Painting(16, 16), {"--max-pixels", "255"}, "more than the limit of 255"},
      {"no picture for a PNG", ClaimsSize(0, 0), {}, "which a PNG file can't hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = dir.Write("a.qln", c.document);
    std::vector<std::string> args = {"render", input, "-o", "-"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolResult run = RunTool(args);
    EXPECT_EQ(run.status, 1);
    // Comparing the size keeps a failure from printing image bytes into the test log.
    EXPECT_EQ(run.out.size(), 0u);
    EXPECT_EQ(CountLines(run.err), 1) << run.err;
    // Position 0 means the line must begin with the tool's name and the input's path, not merely
    // contain them.
    EXPECT_EQ(run.err.find("oxlun: " + input + ": "), 0u) << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
  }
}

// Image bytes would garble a terminal: -o - onto one is refused before the
// document is read.
TEST(Render, StandardOutputOnATerminalIsRefused) {
  TempDir dir;
  // missing.qln is never written. A tool that opened the document first would complain about the
  // file instead, so the message and status 2 prove that the terminal check comes first.
  ToolResult run = RunToolOnTerminal({"render", dir.path() + "/missing.qln", "-o", "-"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "oxlun: not writing an image to a terminal; redirect standard output, or name a file with -o\n");
}

TEST(Render, BadFilesAmongGoodOnesAreNamedAndTheRestConverted) {
  TempDir dir;
  Bytes truncated = Painting(16, 16);
  truncated.resize(truncated.size() - 10);
  // 200 bytes are long enough for the library to open and then reject by content. The 88 bytes of
  // tiny.qln below are too few, which is reported in the same words as a file that does not exist.
  Bytes notQln(200, 'x');
  const std::string first = dir.Write("first.qln", Painting(16, 16, 1));
  const std::string foreign = dir.Write("foreign.qln", notQln);
  const std::string damaged = dir.Write("damaged.qln", truncated);
  const std::string tiny = dir.Write("tiny.qln", Bytes(88, 'Q'));
  const std::string missing = dir.path() + "/missing.qln";
  const std::string last = dir.Write("last.qln", Painting(16, 16, 2));

  // The bad files stand between two good ones, so last.png appears only if a failure doesn't stop
  // the files after it.
  ToolResult run = RunTool({"render", "-j", "2", first, foreign, damaged, tiny, missing, last});
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(ReadPng(dir.path() + "/first.png").ok);
  EXPECT_TRUE(ReadPng(dir.path() + "/last.png").ok);
  // One line for each bad input. With two jobs the order of the lines may vary, so each message is
  // searched for in the whole text.
  EXPECT_EQ(CountLines(run.err), 4) << run.err;
  EXPECT_TRUE(Contains(run.err, foreign + ": not a QLN document")) << run.err;
  EXPECT_TRUE(Contains(run.err, damaged + ": corrupt data")) << run.err;
  EXPECT_TRUE(Contains(run.err, tiny + ": cannot read file")) << run.err;
  EXPECT_TRUE(Contains(run.err, missing + ": cannot read file")) << run.err;
  for (const char* name : {"foreign", "damaged", "tiny", "missing"}) {
    EXPECT_FALSE(Exists(dir.path() + "/" + name + ".png")) << name;
  }
  // Nothing but the inputs and the two pictures: no temporary file stays.
  EXPECT_EQ(ListDirectory(dir.path()).size(), 7u);
}

TEST(Render, ManyJobsGiveTheSameBytesAsOne) {
  TempDir dir;
  std::vector<std::string> inputs;
  for (std::uint32_t i = 0; i < 12; ++i) {
    // Seeds 1 to 12 give every document its own picture, so an output written under the wrong name
    // would differ between the two runs.
    inputs.push_back(dir.Write("doc" + std::to_string(i) + ".qln", Painting(40, 30, i + 1)));
  }
  auto render = [&](const std::string& jobs, const std::string& out) {
    std::vector<std::string> args = {"render", "-j", jobs, "-d", out};
    args.insert(args.end(), inputs.begin(), inputs.end());
    return RunTool(args);
  };
  ASSERT_EQ(render("8", dir.path() + "/parallel").status, 0);
  ASSERT_EQ(render("1", dir.path() + "/serial").status, 0);
  ASSERT_EQ(ListDirectory(dir.path() + "/parallel").size(), 12u);
  for (std::uint32_t i = 0; i < 12; ++i) {
    const std::string name = "/doc" + std::to_string(i) + ".png";
    SCOPED_TRACE(name);
    Bytes parallel = ReadBytes(dir.path() + "/parallel" + name);
    // Without this, two empty results would compare equal and pass.
    EXPECT_FALSE(parallel.empty());
    EXPECT_EQ(parallel, ReadBytes(dir.path() + "/serial" + name));
  }
  // Different documents, different pictures: no job wrote another's output.
  EXPECT_NE(ReadBytes(dir.path() + "/parallel/doc0.png"), ReadBytes(dir.path() + "/parallel/doc1.png"));
}

TEST(Render, AnExistingOutputIsReplacedWholeAndKeptWhenTheRunFails) {
  TempDir dir;
  const std::string input = dir.Write("a.qln", Painting(20, 10));
  const std::string output = dir.Write("a.png", Bytes(100000, 0x77));  // longer than the new one
  ASSERT_EQ(RunTool({"render", input}).status, 0);
  DecodedPng png = ReadPng(output);
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, 20u);
  const Bytes converted = ReadBytes(output);
  EXPECT_LT(converted.size(), 100000u);

  // The same input path now holds bytes that are no document, so the second run aims at the output
  // of the first and fails.
  dir.Write("a.qln", Bytes(200, 'x'));
  EXPECT_NE(RunTool({"render", input}).status, 0);
  // The picture of the first run must survive byte for byte: a tool that emptied or removed the
  // output before converting would lose it.
  EXPECT_EQ(ReadBytes(output), converted);
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"a.png", "a.qln"}));
}

TEST(Render, PixelLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::uint16_t width, height;
    bool converted;
    const char* message;
  };
  const Case cases[] = {
      {"at the limit", {"--max-pixels", "600"}, 30, 20, true, ""},
      {"one pixel over", {"--max-pixels=599"}, 30, 20, false, "limit of 599 pixels"},
      {"no pixels allowed", {"--max-pixels", "0"}, 1, 1, false, "limit of 0 pixels"},
      // 20000 × 8901 is just over the default; the document itself is tiny.
      {"default", {}, 20000, 8901, false, "178020000 pixels, more than the limit of 178000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Only a case that must convert needs real layers. The refused ones just claim their size,
    // which shows that the limit is applied to the header's numbers before any compositing.
    const std::string input =
        dir.Write("a.qln", c.converted ? Painting(c.width, c.height) : ClaimsSize(c.width, c.height));
    std::vector<std::string> args = {"render", input};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolResult run = RunTool(args);
    EXPECT_EQ(run.status == 0, c.converted) << run.err;
    EXPECT_EQ(Exists(dir.path() + "/a.png"), c.converted);
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    if (!c.converted) EXPECT_TRUE(Contains(run.err, input + ": ")) << run.err;
  }
}

TEST(Render, PixelLimitLeavesThePreviewAlone) {
  TempDir dir;
  // 60000 * 60000 is 3.6 billion pixels, far over the default limit of 178 million, but the
  // picture written is the 2 by 2 preview.
  const std::string input = dir.Write("huge.qln", ClaimsSize(60000, 60000));
  ToolResult run = RunTool({"render", "--preview", input});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadPng(dir.path() + "/huge.preview.png").ok);
}

TEST(Render, AnOutputThatIsAnInputIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> names;  // written first; the arguments use them by '@'
    std::vector<std::string> args;
    const char* refused;             // the input whose line names the refusal
    std::vector<std::string> converted;
  };
  const Case cases[] = {
      // No extension, so -o takes it for a PNG file.
      {"-o the input itself", {"a"}, {"@a", "-o", "@a"}, "a", {}},
      {"an input named like its output", {"a.png", "b.qln"}, {"@a.png", "@b.qln"}, "a.png", {"b.png"}},
      {"another input's name", {"b.qln", "b.png"}, {"@b.qln", "@b.png"}, "b.qln", {}},
      {"into the inputs' directory", {"c.png"}, {"@c.png", "-d", "@"}, "c.png", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<Bytes> contents;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      // Each input gets its own seed, so the comparison below also notices one input overwritten
      // with another's contents.
      contents.push_back(Painting(6, 6, static_cast<std::uint32_t>(i + 1)));
      dir.Write(c.names[i], contents.back());
    }
    std::vector<std::string> args = {"render"};
    for (std::string arg : c.args) {
      // "@a" becomes a path in the directory, and a bare "@" the directory itself with a slash at
      // its end.
      if (arg[0] == '@') arg = dir.path() + "/" + arg.substr(1);
      args.push_back(arg);
    }
    ToolResult run = RunTool(args);
    // The run counts as failed even when some inputs were converted, as b.qln is in the second
    // case.
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(Contains(run.err, dir.path() + "/" + c.refused + ": the output")) << run.err;
    EXPECT_TRUE(Contains(run.err, "is one of the inputs")) << run.err;
    // Refusal has to come before anything is written: every input, refused or converted, must
    // still have its original bytes.
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(ReadBytes(dir.path() + "/" + c.names[i]), contents[i]) << c.names[i];
    }
    for (const std::string& name : c.converted) {
      EXPECT_TRUE(ReadPng(dir.path() + "/" + name).ok) << name;
    }
  }
}

TEST(Render, OutputsThatCannotBeWrittenAreNamed) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // '@' stands for the test's directory
    const char* message;
  };
  const Case cases[] = {
      {"folder missing", {"-o", "@/no/such/a.png"}, "cannot create a file next to @/no/such/a.png"},
      {"a directory in the way", {"-o", "@/sub"}, "the output @/sub exists and is not a regular file"},
      {"-d names a file", {"-d", "@/a.qln"}, "cannot make the directory @/a.qln"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directories(dir.path() + "/sub");
    const std::string input = dir.Write("a.qln", Painting(6, 6));
    // Used for the arguments and for the expected messages alike, since the tool repeats the path
    // as it was given. Only the first '@' is replaced.
    auto expand = [&](std::string text) {
      std::size_t at = text.find('@');
      if (at != std::string::npos) text.replace(at, 1, dir.path());
      return text;
    };
    std::vector<std::string> args = {"render", input};
    for (const std::string& arg : c.args) args.push_back(expand(arg));
    ToolResult run = RunTool(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, expand(c.message))) << run.err;
    EXPECT_EQ(CountLines(run.err), 1) << run.err;
    // A failed write leaves nothing behind: no temporary file, and the directory that was in the
    // way is still there.
    EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"a.qln", "sub"}));
  }
}

TEST(Render, TwoInputsForOneOutputWriteItOnce) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/x");
  std::filesystem::create_directories(dir.path() + "/y");
  const std::string first = dir.Write("x/a.qln", Painting(6, 6, 1));
  const std::string second = dir.Write("y/a.qln", Painting(6, 6, 2));
  // Both inputs are named a.qln, so with -d both lead to out/a.png. The first on the command line
  // gets it and the second is refused.
  ToolResult run = RunTool({"render", "-d", dir.path() + "/out", first, second});
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(Contains(run.err, second + ": the output")) << run.err;
  EXPECT_TRUE(Contains(run.err, "already written for " + first)) << run.err;
  // The picture must be that of the first input; the seeds differ, so a later overwrite would
  // show.
  EXPECT_EQ(ReadPng(dir.path() + "/out/a.png").pixels, TopDownRgb(GetBitmap(first, false)));
}

// A run ended by a signal while it writes leaves finished outputs and no
// partial or temporary file. The signal is sent once a temporary file is seen.
void InterruptRun(const std::vector<std::string>& options,
                  const std::function<bool(const std::string&)>& complete) {
  TempDir dir;
  std::vector<std::string> args = {"render", "-j", "1", "-d", dir.path() + "/out"};
  args.insert(args.end(), options.begin(), options.end());
  // Enough documents that the run is caught in the middle; under valgrind
  // each takes long enough that a few do, and making them is most of the cost.
  const std::uint32_t documents = UnderValgrind() ? 4 : 16;
  for (std::uint32_t i = 0; i < documents; ++i) {
    args.push_back(dir.Write("d" + std::to_string(i) + ".qln", Painting(400, 300, i + 1)));
  }
  // StartTool returns while the tool is still running, so this function has to collect the process
  // itself, exactly once.
  const pid_t pid = StartTool(args);
  auto temporaryFileSeen = [&] {
    // The tool creates `out`, so early polls may find no such directory. With an error code the
    // iterator then comes out empty instead of throwing.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/out", ignored)) {
      if (entry.path().extension() == ".tmp") return true;
    }
    return false;
  };
  // Seeing a temporary file is not enough: the run may finish it, and even
  // exit, before the signal lands. So the run is stopped first, and signalled
  // only if a temporary file is still there while it stands still.
  bool caught = false;
  bool ended = false;
  int status = 0;
  while (!caught && !ended) {
    // With WNOHANG the call returns 0 while the tool runs. Any other result means there is nothing
    // left to watch, and an ended process has been collected here.
    if (waitpid(pid, &status, WNOHANG) != 0) {
      ended = true;
    } else if (temporaryFileSeen()) {
      kill(pid, SIGSTOP);
      // SIGSTOP does not act at once, so wait until the stop is reported; without WUNTRACED the
      // call would return only at the end of the process. If the tool ended first, the status says
      // so and the process is already collected.
      ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
      if (!WIFSTOPPED(status)) {
        ended = true;
      } else {
        caught = temporaryFileSeen();
        // A stopped process keeps SIGTERM pending until it continues, so sending it before SIGCONT
        // leaves the tool no time to finish the file in between. When nothing was caught, SIGCONT
        // alone lets the run go on and the loop tries again.
        if (caught) kill(pid, SIGTERM);
        kill(pid, SIGCONT);
      }
    }
  }
  // Only a caught run is still uncollected here; after `ended` a second wait for the same process
  // would fail.
  if (caught) ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (!caught) GTEST_SKIP() << "the run ended before a temporary file was seen";
  // The tool must be seen to die of the signal itself, not to exit with a code of its own after
  // tidying up.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
      << (WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status))
                            : "ended by signal " + std::to_string(WTERMSIG(status)));
  EXPECT_FALSE(temporaryFileSeen());
  // Files that were finished before the signal may stay, but each one must be complete under its
  // final name.
  for (const std::string& name : ListDirectory(dir.path() + "/out")) {
    EXPECT_TRUE(complete(dir.path() + "/out/" + name)) << name;
  }
}

TEST(Render, AnInterruptedRunLeavesNoPartialFile) {
  InterruptRun({}, [](const std::string& path) { return ReadPng(path).ok; });
}

// The archive writer's own temporary data goes the same way.
TEST(Render, AnInterruptedOpenRasterRunLeavesNoPartialFile) {
  InterruptRun({"--ora"}, [](const std::string& path) {
    int error = 0;
    // ZIP_CHECKCONS adds stricter consistency checks on opening, so a damaged archive gives a null
    // pointer here.
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    const bool whole = zip != nullptr && zip_get_num_entries(zip, 0) == 4 + 5;  // the layers and five more
    // Closes the archive without writing anything back.
    if (zip != nullptr) zip_discard(zip);
    // The length is tested first, since `path.size() - 4` would wrap around for a shorter path.
    return whole && path.size() > 4 && path.compare(path.size() - 4, 4, ".ora") == 0;
  });
}

// The progress bar is drawn only for a terminal: run the tool with its
// stderr on a pseudo-terminal.
TEST(Render, ProgressBarOnATerminal) {
  TempDir dir;
  std::vector<std::string> args = {OXLUN_TOOL_PATH, "render", "-j", "2"};
  for (int i = 0; i < 3; ++i) args.push_back(dir.Write("d" + std::to_string(i) + ".qln", Painting(8, 8)));
  // The pointers refer to the strings in `args`, which must not change from here on. The closing
  // null is how execv finds the end of the list.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    // Only stderr goes to the pseudo-terminal; the other streams stay those of the test.
    dup2(slave, 2);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit ends the child without running the test program's exit
    // handlers or flushing its copied buffers.
    _exit(127);
  }
  // The parent must drop its copy: while any slave end is open, the read below would keep waiting
  // after the tool has ended.
  close(slave);
  std::string seen;
  char buffer[256];
  // Read to the end before waiting for the process, or a tool that filled the terminal's buffer
  // would block and never exit. On Linux the read fails once the last slave end is closed, which
  // ends the loop just as a 0 would.
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The bar is drawn before the first file is done and again after the last.
  EXPECT_TRUE(Contains(seen, "0/3 files")) << seen;
  EXPECT_TRUE(Contains(seen, "3/3 files")) << seen;
}

}  // namespace
}  // namespace oxlun::testing

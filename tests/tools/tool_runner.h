// Runs the oxlun converter as a separate process, as a user would, and reads
// back the files it writes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "builder/document_builder.h"

namespace oxlun::testing {

struct ToolResult {
  int status = -1;  // the exit status; -1 when the tool died of a signal
  std::string out;
  std::string err;
};

ToolResult RunTool(const std::vector<std::string>& args);
// The same with standard output on a pseudo-terminal; `out` is what the
// terminal received.
ToolResult RunToolOnTerminal(const std::vector<std::string>& args);

// Starts the tool with its output left as the test's and returns at once:
// the child's process id, for the caller to wait for.
pid_t StartTool(const std::vector<std::string>& args);

// Whether the tests run under valgrind (scripts/memcheck.sh sets
// OXLUN_VALGRIND=1), where every process is tens of times slower: tests whose
// inputs are large only to be realistic, or to take time, take smaller ones.
bool UnderValgrind();

// The bitmap the exports give for a document file: its header block and
// rows, copied out of the blocks the host then frees.
struct HostBitmap {
  std::int32_t code = -1;
  builder::Bytes header;
  builder::Bytes rows;  // bottom-up, rows padded to four bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

HostBitmap GetBitmap(const std::string& path, bool preview);

// The .bmp file of that bitmap: the 14-byte file header (size, rows at 54),
// the header block, the rows.
builder::Bytes BmpFile(const HostBitmap& bitmap);

// The picture as people see it: top row first, three bytes per pixel, red first.
builder::Bytes TopDownRgb(const HostBitmap& bitmap);

struct DecodedPng {
  bool ok = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;
  builder::Bytes pixels;  // top row first, RGB (RGBA, straight, when decoded with alpha)
};

DecodedPng ReadPng(const std::string& path);
DecodedPng DecodePng(const builder::Bytes& file, bool alpha = false);

builder::Bytes ReadBytes(const std::string& path);
bool Exists(const std::string& path);
// Names in a directory, sorted.
std::vector<std::string> ListDirectory(const std::string& path);

}  // namespace oxlun::testing

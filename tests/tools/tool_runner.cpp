/*
 * Runs the converter in a child process and collects its status and output, and turns pictures
 * from the plugin's exports or from PNG files into plain bytes that tests can compare. RunTool and
 * RunToolOnTerminal share Run, which forks, redirects and waits; they differ in where standard
 * output goes, and both take stderr through a file. StartTool leaves the waiting to its caller.
 * GetBitmap copies the exports' blocks before freeing them, so BmpFile and TopDownRgb work without
 * a live handle.
 */
#include "tests/tools/tool_runner.h"

#include <fcntl.h>
#include <png.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "document/little_endian.h"
#include "plugin/exports.h"
#include "tests/test_files.h"

namespace oxlun::testing {
namespace {

// A file that can't be opened reads as an empty string, not as an error.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The tool's path and `args`, as execv wants them.
class ToolArgv {
 public:
  explicit ToolArgv(const std::vector<std::string>& args) : words_{OXLUN_TOOL_PATH} {
    words_.insert(words_.end(), args.begin(), args.end());
    // Pointers are taken only once every word is in, since growing words_ could move the strings.
    // Two arguments give four pointers: path, first, second, null.
    for (std::string& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }
  const char* path() const { return pointers_[0]; }
  char* const* data() const { return pointers_.data(); }

 private:
  // pointers_ points into these strings, so they must not change after construction.
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// Starts the tool with `stdoutFd` as its standard output and stderr into
// `errPath`; returns its exit status, -1 when it died of a signal.
int Run(const std::vector<std::string>& args, int stdoutFd, const std::string& errPath,
        int closeInChild, const std::function<void()>& whileRunning) {
  // Built before the fork, so the child allocates nothing on its way to execv.
  ToolArgv argv(args);
  pid_t pid = fork();
  if (pid == 0) {
    if (closeInChild >= 0) close(closeInChild);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A redirection that fails, or a stdoutFd the caller couldn't open, ends as status 127, like a
    // failed execv. _exit keeps the child from flushing stdio buffers copied from the parent.
    if (stdoutFd < 0 || err < 0 || dup2(stdoutFd, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    execv(argv.path(), argv.data());
    _exit(127);
  }
  if (pid < 0) return -1;
  // Must come before waitpid: a tool that fills the terminal's buffer blocks until someone reads
  // it, and would never exit.
  whileRunning();
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& args) {
  TempDir capture;
  const std::string outPath = capture.path() + "/out";
  const std::string errPath = capture.path() + "/err";
  ToolResult result;
  // The tool doesn't inherit this descriptor, but the copy dup2 makes as its standard output stays
  // open across execv.
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  result.status = Run(args, out, errPath, -1, [] {});
  if (out >= 0) close(out);
  result.out = ReadText(outPath);
  result.err = ReadText(errPath);
  return result;
}

ToolResult RunToolOnTerminal(const std::vector<std::string>& args) {
  TempDir capture;
  const std::string errPath = capture.path() + "/err";
  ToolResult result;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
  result.status = Run(args, slave, errPath, master, [&] {
    // While the parent holds the slave open, read would wait for ever after the tool exits. With
    // the last slave closed, read fails or gives 0, and the loop ends.
    close(slave);
    char buffer[256];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) {
      result.out.append(buffer, static_cast<std::size_t>(n));
    }
  });
  close(master);
  result.err = ReadText(errPath);
  return result;
}

pid_t StartTool(const std::vector<std::string>& args) {
  ToolArgv argv(args);
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv.path(), argv.data());
    _exit(127);
  }
  // -1 when fork failed; given to waitpid, that would mean any child.
  return pid;
}

bool UnderValgrind() {
  const char* value = std::getenv("OXLUN_VALGRIND");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

HostBitmap GetBitmap(const std::string& path, bool preview) {
  HostBitmap bitmap;
  OxlunHandle info = nullptr;
  OxlunHandle bits = nullptr;
  bitmap.code = (preview ? GetPreview : GetPicture)(path.c_str(), 0, 0, &info, &bits, nullptr, 0);
  if (bitmap.code == 0) {
    // A partial picture can come with a nonzero code and blocks; those are freed below without
    // being copied, and the sizes stay 0.
    const auto* header = static_cast<const std::uint8_t*>(info);
    bitmap.header.assign(header, header + 40);
    bitmap.width = GetU32(header + 4);
    bitmap.height = GetU32(header + 8);
    // Rounds a row up to four bytes: width 5 gives 15 bytes, 15 + 3 = 18, masked to 16.
    const std::size_t stride = (static_cast<std::size_t>(bitmap.width) * 3 + 3) & ~std::size_t{3};
    const auto* rows = static_cast<const std::uint8_t*>(bits);
    bitmap.rows.assign(rows, rows + stride * bitmap.height);
  }
  std::free(bits);
  std::free(info);
  return bitmap;
}

builder::Bytes BmpFile(const HostBitmap& bitmap) {
  const std::uint32_t size = static_cast<std::uint32_t>(14 + bitmap.header.size() + bitmap.rows.size());
  // The rows' offset, 54, is 14 plus the 40 header bytes GetBitmap copies.
  builder::Bytes file = {'B', 'M', static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                         static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24),
                         0, 0, 0, 0, 54, 0, 0, 0};
  file.insert(file.end(), bitmap.header.begin(), bitmap.header.end());
  file.insert(file.end(), bitmap.rows.begin(), bitmap.rows.end());
  return file;
}

builder::Bytes TopDownRgb(const HostBitmap& bitmap) {
  builder::Bytes out;
  const std::size_t stride = (static_cast<std::size_t>(bitmap.width) * 3 + 3) & ~std::size_t{3};
  // The last stored row is the top one. y is tested before it is decremented, so height 2 visits
  // 1, then 0, and height 0 visits nothing.
  for (std::uint32_t y = bitmap.height; y-- > 0;) {
    const std::uint8_t* row = bitmap.rows.data() + y * stride;
    for (std::uint32_t x = 0; x < bitmap.width; ++x) {
      out.insert(out.end(), {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]});
    }
  }
  return out;
}

DecodedPng ReadPng(const std::string& path) { return DecodePng(ReadBytes(path)); }

DecodedPng DecodePng(const builder::Bytes& file, bool alpha) {
  DecodedPng decoded;
  // IHDR is the first chunk: width, height, bit depth, colour type.
  if (file.size() < 33 || std::memcmp(file.data() + 12, "IHDR", 4) != 0) return decoded;
  // Taken from the file itself, because libpng converts the pixels to the format asked for below.
  // Eight signature bytes, the chunk's length and type, width and height come to 24.
  decoded.bitDepth = file[24];
  decoded.colourType = file[25];

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return decoded;
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  // The size depends on the format, which must be set first.
  decoded.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return decoded;
  }
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.ok = true;
  return decoded;
}

builder::Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return builder::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace oxlun::testing

// The gdk-pixbuf loader against the core, in one process, on the 4096² painting
// of 8 layers: gdk_pixbuf_new_from_file against Composite of the same document
// (from memory, into rows allocated for it), the peak memory of a whole read,
// and the thumbnail the stored preview answers, in process and through the
// stock thumbnailer. Run by hand:
//
//   pixbuf_benchmark [--rounds N] [--module PATH]   everything, N rounds of the ratio
//                                        (default 7), with the build's module or another
//   pixbuf_benchmark --measure-peak MODE FILE   one read, in a fresh process (run by the above)
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "builder/document_builder.h"
#include "builder/painting.h"
#include "document/face.h"
#include "hosts/picture_service.h"
#include "tests/gdkpixbuf/loader_environment.h"

namespace {

using Clock = std::chrono::steady_clock;
using oxlun::builder::Bytes;

// Used both for making the painting and as its width and height in CoreComposite and ReportPeak,
// so the cached file must really have this side. The side is part of the cache name, so changing
// it here makes a new file.
constexpr int kSide = 4096;
constexpr int kLayers = 8;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// The painting picture_benchmark makes, from its cache if it is there.
std::string PaintingPath() {
  // The name holds the side, the layer count and the level, because an existing file is taken by
  // name alone. The level is spelled out in the text, so a change to options.level below needs a
  // change here too, or the old painting is reused.
  const std::string path = std::string(OXLUN_BENCH_CACHE) + "/painting-" + std::to_string(kSide) +
                           "-" + std::to_string(kLayers) + "layers-level6.qln";
  if (!std::filesystem::exists(path)) {
    std::fprintf(stderr, "making %s (about 20 s)\n", path.c_str());
    oxlun::builder::PaintingOptions options;
    options.width = options.height = kSide;
    options.layers = kLayers;
    options.level = 6;
    std::filesystem::create_directories(OXLUN_BENCH_CACHE);
    // Written under another name in the same directory and renamed once complete, so a run that is
    // interrupted can't leave half a painting where the exists check would accept it.
    const std::string partial = path + ".partial";
    if (!oxlun::builder::WriteFile(partial, oxlun::builder::BuildDocument(
                                                oxlun::builder::MakePainting(options)))) {
      std::abort();
    }
    std::filesystem::rename(partial, path);
  }
  return path;
}

// A file that can't be opened gives empty Bytes rather than an error.
Bytes ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Spread {
  double median = 0, min = 0, max = 0;
};

// Sorts its own copy, so the caller's round order is kept. There must be at least one value, which
// main ensures by raising the rounds to 1 or more. Of 7 values the median is the one at index 3;
// of 4 it is the mean of those at 1 and 2.
Spread Of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

// The caller owns the reference returned and needs no null check, since a failed load ends the
// process.
GdkPixbuf* NewFromFile(const std::string& path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (pixbuf == nullptr) {
    std::fprintf(stderr, "gdk_pixbuf_new_from_file: %s\n", error->message);
    std::exit(1);
  }
  return pixbuf;
}

// As a viewer that reads the file itself feeds gdk-pixbuf: 64 KiB a write.
GdkPixbuf* ThroughLoader(const std::string& path) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) std::exit(1);
  std::vector<guchar> buffer(65536);
  bool fed = true;
  // Ends at the end of the file or at the first write refused, whichever comes first; the last
  // piece may be shorter than the buffer.
  for (std::size_t n; fed && (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) {
    fed = gdk_pixbuf_loader_write(loader, buffer.data(), n, &error);
  }
  std::fclose(file);
  // Closing tells the loader that no more data will come, and can itself report an error. It is
  // skipped after a refused write, so error still holds that write's message.
  if (!fed || !gdk_pixbuf_loader_close(loader, &error)) {
    std::fprintf(stderr, "GdkPixbufLoader: %s\n", error->message);
    std::exit(1);
  }
  // The loader owns the pixbuf it hands out, so a reference is taken before the loader is
  // released; without it the pixbuf could go away with the loader.
  GdkPixbuf* pixbuf = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
  g_object_unref(loader);
  return pixbuf;
}

// The core alone: the document in memory composited into rows of the
// pixbuf's layout, allocated for each picture as gdk-pixbuf allocates its own.
double CoreComposite(const Bytes& document, std::size_t stride) {
  // The clock covers the allocation, the composite and the free, as the gdk-pixbuf timings in
  // Ratio cover making and releasing a pixbuf.
  const auto start = Clock::now();
  auto* rows = static_cast<std::uint8_t*>(std::malloc(stride * kSide));
  const oxlun::PixelRows out{rows, static_cast<std::ptrdiff_t>(stride), kSide, kSide,
                             oxlun::ChannelOrder::kRgb};
  const oxlun::ResultCode code = oxlun::Composite(oxlun::ByteSpan(document.data(), document.size()),
                                                  oxlun::DefaultLimits(), {}, out);
  std::free(rows);
  if (code != oxlun::ResultCode::kSuccess) std::abort();
  return Seconds(start);
}

void Ratio(const std::string& path, int rounds) {
  const Bytes document = ReadWhole(path);
  GdkPixbuf* first = NewFromFile(path);  // loads the module; warms the page cache
  // The core gets the stride gdk-pixbuf really used, so both sides write rows of the same length.
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(first));
  g_object_unref(first);
  std::vector<double> file, pieces, core, fileRatios, piecesRatios;
  for (int i = 0; i < rounds; ++i) {
    // In turn, so that whatever else the machine does weighs on all alike.
    auto start = Clock::now();
    // The pixbuf is released before the clock is read, so giving the memory back counts as part of
    // the round.
    g_object_unref(NewFromFile(path));
    file.push_back(Seconds(start));
    start = Clock::now();
    g_object_unref(ThroughLoader(path));
    pieces.push_back(Seconds(start));
    core.push_back(CoreComposite(document, stride));
    // Each ratio pairs times from the same round, so a slow spell that spans the round largely
    // cancels out.
    fileRatios.push_back(file.back() / core.back());
    piecesRatios.push_back(pieces.back() / core.back());
  }
  const Spread c = Of(core);
  std::printf("whole picture, %d rounds in turn: Composite median %.0f ms (%.0f to %.0f)\n", rounds,
              c.median * 1e3, c.min * 1e3, c.max * 1e3);
  // Prints two ratios, which can disagree. With times of 100, 200 and 300 against core times of
  // 100, 100 and 300, the medians give 200 / 100 = 2, while the rounds give 1, 2 and 1, whose
  // median is 1.
  const auto report = [&](const char* what, const std::vector<double>& times,
                          const std::vector<double>& ratios) {
    const Spread t = Of(times), r = Of(ratios);
    std::printf("  %s median %.0f ms (%.0f to %.0f); ratio of medians %.3f, per round %.3f "
                "(%.3f to %.3f)\n",
                what, t.median * 1e3, t.min * 1e3, t.max * 1e3, t.median / c.median, r.median,
                r.min, r.max);
  };
  report("gdk_pixbuf_new_from_file (mapped)", file, fileRatios);
  report("GdkPixbufLoader, 64 KiB writes", pieces, piecesRatios);
}

// VmHWM is a high-water mark that doesn't fall when memory is freed. The offset 6 skips the label,
// and atol passes over the blanks and stops at the unit. Gives -1 when the line isn't found.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// In a fresh process, once gdk-pixbuf and the module are loaded: the peak
// before and after one whole read, from the file (mapped) or in increments.
int MeasurePeak(const std::string& mode, const std::string& path) {
  // Asking for the type by name yields null when no loader for it is registered, and the process
  // then ends with 1 before printing any figures.
  GdkPixbufLoader* warm = gdk_pixbuf_loader_new_with_type("qln", nullptr);
  if (warm == nullptr) return 1;
  // Only a tiny document is decoded to warm up: anything large would raise the peak beforehand and
  // hide part of what the real read needs.
  const Bytes tiny = oxlun::builder::BuildDocument(
      oxlun::builder::MakePainting({.width = 4, .height = 4, .layers = 1}));
  gdk_pixbuf_loader_write(warm, tiny.data(), tiny.size(), nullptr);
  gdk_pixbuf_loader_close(warm, nullptr);
  g_object_unref(warm);
  const long before = PeakResidentKiB();
  // Any mode other than "file" goes through the loader. The pixbuf stays alive until both peaks
  // are taken and its stride is printed.
  GdkPixbuf* pixbuf = mode == "file" ? NewFromFile(path) : ThroughLoader(path);
  const long after = PeakResidentKiB();
  // ReportPeak parses this line, so the order and types of the three numbers must match its
  // sscanf.
  std::printf("%ld %ld %d\n", before, after, gdk_pixbuf_get_rowstride(pixbuf));
  g_object_unref(pixbuf);
  return 0;
}

void ReportPeak(const std::string& mode, const std::string& path, const char* what) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const oxlun::testing::ToolRun run = oxlun::testing::RunTool({self, "--measure-peak", mode, path});
  long before = 0, after = 0;
  int stride = 0;
  // A child that fails before its printf leaves no three numbers to parse, so it is reported here
  // and the benchmark goes on.
  if (!run.exited || std::sscanf(run.out.c_str(), "%ld %ld %d", &before, &after, &stride) != 3) {
    std::printf("peak memory (%s): the measuring process failed: %s\n", what, run.err.c_str());
    return;
  }
  std::size_t scratch = 0;
  oxlun::LayerBufferBytes(kSide, kSide, scratch);
  const double document = static_cast<double>(std::filesystem::file_size(path));
  // The bytes of the pixel rows, padding included: a stride of 12288 would give 12288 * 4096
  // bytes, or 48 MiB.
  const double pixbuf = static_cast<double>(stride) * kSide;
  const double budget = document + static_cast<double>(scratch) + pixbuf;
  // The peaks are in KiB and the budget in bytes, hence the 1024. Peaks of 20000 and 122400 KiB
  // give 102400 KiB, printed as 100.0 MiB.
  const double used = static_cast<double>(after - before) * 1024.0;
  const double mib = 1024.0 * 1024.0;
  std::printf("peak memory of a whole read %s: %.1f MiB above the process's %.1f MiB; document "
              "%.1f + scratch %.1f + pixbuf %.1f = %.1f MiB; ratio %.3f\n",
              what, used / mib, static_cast<double>(before) / 1024.0, document / mib,
              static_cast<double>(scratch) / mib, pixbuf / mib, budget / mib, used / budget);
}

// A GNOME thumbnail: gdk_pixbuf_new_from_file_at_size, which the stock
// thumbnailer calls, in this process, and the thumbnailer itself.
void Thumbnail(const std::string& path, int size, int rounds) {
  std::vector<double> times;
  std::uint64_t read = 0;
  for (int i = 0; i < rounds; ++i) {
    const std::uint64_t before = oxlun::testing::BytesReadSoFar();
    const auto start = Clock::now();
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(path.c_str(), size, size, &error);
    // The time is taken before the byte counter is read again, so that reading isn't timed.
    times.push_back(Seconds(start));
    // Overwritten each round, so the figure printed is the last round's, when earlier rounds have
    // already warmed things up.
    read = oxlun::testing::BytesReadSoFar() - before;
    if (pixbuf == nullptr) std::exit(1);
    g_object_unref(pixbuf);
  }
  const Spread t = Of(times);
  std::printf("thumbnail %d in process, %d rounds: gdk_pixbuf_new_from_file_at_size median %.2f ms "
              "(%.2f to %.2f), %.0f KiB read of %.1f MiB\n",
              size, rounds, t.median * 1e3, t.min * 1e3, t.max * 1e3, static_cast<double>(read) / 1024,
              static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0));
}

void StockThumbnailer(const std::string& path, const std::string& tiny, int size, int rounds) {
  const std::string out = std::filesystem::temp_directory_path() / "oxlun-pixbuf-bench.png";
  // The tiny document goes first as a baseline: its time is mostly that of starting the
  // thumbnailer, to be set against the painting's. The list holds copies, which is why input is
  // compared with tiny by value below.
  for (const std::string& input : {tiny, path}) {
    std::vector<double> times;
    std::uint64_t read = 0;
    for (int i = 0; i < rounds; ++i) {
      const std::uint64_t before = oxlun::testing::BytesReadSoFar();
      const auto start = Clock::now();
      const oxlun::testing::ToolRun run =
          oxlun::testing::RunTool({OXLUN_PIXBUF_THUMBNAILER, "-s", std::to_string(size), input, out});
      times.push_back(Seconds(start));
      read = oxlun::testing::BytesReadSoFar() - before;
      if (!run.exited) {
        std::fprintf(stderr, "gdk-pixbuf-thumbnailer: %s\n", run.err.c_str());
        std::exit(1);
      }
    }
    const Spread t = Of(times);
    std::printf("stock thumbnailer -s %d, %s, %d runs: median %.1f ms (%.1f to %.1f), the process "
                "read %.0f KiB\n",
                size, input == tiny ? "a 16x16 document" : "the painting", rounds, t.median * 1e3,
                t.min * 1e3, t.max * 1e3, static_cast<double>(read) / 1024);
  }
  std::filesystem::remove(out);
}

}  // namespace

int main(int argc, char** argv) {
  // The measuring process inherits the loader's registration.
  if (argc == 4 && std::strcmp(argv[1], "--measure-peak") == 0) return MeasurePeak(argv[2], argv[3]);
  int rounds = 7;
  std::string module = OXLUN_LOADER_MODULE;
  // Options come in pairs of name and value. A last name with no value is ignored, and so is a
  // pair with an unknown name.
  for (int i = 1; i + 1 < argc; i += 2) {
    // atoi gives 0 for text that isn't a number, and the maximum turns that, or a negative count,
    // into one round.
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--module") == 0) module = argv[i + 1];
  }
  // Prepared before the first use of gdk-pixbuf here, which builds its list of loaders once, and
  // kept until main returns because the reads and the child processes below depend on it.
  oxlun::testing::LoaderEnvironment environment;
  const std::string failure = environment.Prepare(module);
  if (!failure.empty()) {
    std::fprintf(stderr, "the loader could not be registered: %s\n", failure.c_str());
    return 1;
  }

  const std::string path = PaintingPath();
  const std::string tiny = std::filesystem::temp_directory_path() / "oxlun-pixbuf-bench-tiny.qln";
  oxlun::builder::WriteFile(tiny, oxlun::builder::BuildDocument(oxlun::builder::MakePainting(
                                      {.width = 16, .height = 16, .layers = 2, .previewMax = 8})));
  Ratio(path, rounds);
  ReportPeak("file", path, "from the file (gdk_pixbuf_new_from_file, mapped)");
  ReportPeak("increments", path, "in 64 KiB increments (GdkPixbufLoader)");
  // Odd counts of rounds, here and in the next call, make the median a time that was really
  // measured.
  for (int size : {256, 128}) Thumbnail(path, size, 51);
  StockThumbnailer(path, tiny, 256, 21);
  std::filesystem::remove(tiny);
  return 0;
}

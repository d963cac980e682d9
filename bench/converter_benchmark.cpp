// The converter's decode, the composite it writes before any encoding,
// against the core's Composite of the same document in the same process.
//
//   converter_benchmark [ROUNDS]     default 15 rounds of each, in turn
//
// The converter's side opens the file through the picture service (its
// header read, then the whole mapped), chooses the composite and paints it
// into its own top-down RGB rows. The core's side maps the file and
// composites into rows of the same layout. The order swaps every round.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "builder/document_builder.h"
#include "builder/painting.h"
#include "document/face.h"
#include "hosts/document_source.h"
#include "tools/oxlun/document_file.h"
#include "tools/oxlun/picture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The painting `oxlun make-sample OUT --size 4096x4096 --layers 8` writes,
// kept where the picture benchmark keeps its own.
std::string Document() {
  const std::string path = std::string(OXLUN_BENCH_CACHE) + "/painting-4096-8layers-level6.qln";
  if (std::filesystem::exists(path)) return path;
  std::fprintf(stderr, "making %s ...\n", path.c_str());
  oxlun::builder::PaintingOptions options;
  options.width = options.height = 4096;
  options.layers = 8;
  std::filesystem::create_directories(OXLUN_BENCH_CACHE);
  const std::string partial = path + ".partial";
  if (!oxlun::builder::WriteFile(partial, oxlun::builder::BuildDocument(oxlun::builder::MakePainting(options)))) {
    std::abort();
  }
  std::filesystem::rename(partial, path);
  return path;
}

double Converter(const std::string& path) {
  const auto start = Clock::now();
  oxlun::tool::DocumentFile file;
  oxlun::PictureChoice choice;
  oxlun::tool::Picture picture;
  if (file.Open(path, oxlun::Limits{oxlun::kDefaultMaxPixels, oxlun::kNoLimit}) != oxlun::ResultCode::kSuccess ||
      file.service().Choose({0, 0}, choice) != oxlun::ResultCode::kSuccess ||
      oxlun::tool::PaintPicture(file.service(), choice, oxlun::tool::RowLayout::kTopDownRgb, picture) !=
          oxlun::ResultCode::kSuccess) {
    std::abort();
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Core(const std::string& path) {
  const auto start = Clock::now();
  oxlun::FileSource source;
  oxlun::ByteSpan bytes;
  oxlun::DocumentHeader header;
  if (!source.Open(path.c_str()) || !source.WholeDocument(bytes) ||
      oxlun::ReadHeader(bytes, header) != oxlun::ResultCode::kSuccess) {
    std::abort();
  }
  const std::size_t stride = std::size_t{header.width} * 3;
  std::unique_ptr<std::uint8_t[]> rows(new std::uint8_t[stride * header.height]);
  const oxlun::PixelRows pixels{rows.get(), static_cast<std::ptrdiff_t>(stride), header.width,
                                header.height, oxlun::ChannelOrder::kRgb};
  if (oxlun::Composite(bytes, oxlun::Limits{}, {}, pixels) != oxlun::ResultCode::kSuccess) std::abort();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
  double min, median, max;
};

Spread Of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::string path = Document();
  Converter(path);  // a warm-up of each: the file in the page cache
  Core(path);
  std::vector<double> converter, core, ratios;
  for (int i = 0; i < rounds; ++i) {
    double a = 0, b = 0;
    if (i % 2 == 0) {
      a = Converter(path);
      b = Core(path);
    } else {
      b = Core(path);
      a = Converter(path);
    }
    converter.push_back(a);
    core.push_back(b);
    ratios.push_back(a / b);
  }
  const Spread a = Of(converter), b = Of(core), r = Of(ratios);
  std::printf("%s, %d rounds of each\n", path.c_str(), rounds);
  std::printf("converter decode   min %8.1f  median %8.1f  max %8.1f ms\n", a.min, a.median, a.max);
  std::printf("core Composite     min %8.1f  median %8.1f  max %8.1f ms\n", b.min, b.median, b.max);
  std::printf("ratio, round by round  min %.3f  median %.3f  max %.3f\n", r.min, r.median, r.max);
  return 0;
}

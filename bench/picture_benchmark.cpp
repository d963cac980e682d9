// GetPicture on generated paintings against zlib's inflate and libdeflate's
// decompression of the same streams alone, BlendLayer on its own, and the
// peak memory of one large picture.
//
//   picture_benchmark [benchmark flags]     the benchmarks, then the peak
//   picture_benchmark --measure-peak FILE   one GetPicture in file mode (run by the above)
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#define ZLIB_CONST

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/peak_memory.h"
#include "builder/document_builder.h"
#include "builder/painting.h"
#include "document/blend.h"
#include "document/document_view.h"
#include "document/output_bitmap.h"
#include "document/zlib_rules.h"
#include "plugin/exports.h"
#include "tests/cases/zlib_reference.h"

namespace {

using oxlun::builder::Bytes;

// The paintings: side and layers (the background included).
constexpr std::pair<int, int> kPaintings[] = {{1024, 4}, {4096, 8}};

struct Document {
  int side = 0;
  int layers = 0;
  std::string path;
  Bytes bytes;
  std::uint32_t width = 0, height = 0;
  std::vector<oxlun::LayerEntry> visible;  // spans into bytes

  std::size_t ScratchSize() const { return std::size_t{width} * height * 4 + 16; }
  std::size_t BitsSize() const {
    return static_cast<std::size_t>(oxlun::RowStride(width)) * height + 4;
  }
};

std::string CachePath(int side, int layers) {
  return std::string(OXLUN_BENCH_CACHE) + "/painting-" + std::to_string(side) + "-" +
         std::to_string(layers) + "layers-level6.qln";
}

Bytes ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads the cached painting of that size, making it first if there is none.
Document Load(int side, int layers) {
  Document doc;
  doc.side = side;
  doc.layers = layers;
  doc.path = CachePath(side, layers);
  doc.bytes = ReadWhole(doc.path);
  if (doc.bytes.empty()) {
    oxlun::builder::PaintingOptions options;
    options.width = options.height = static_cast<std::uint16_t>(side);
    options.layers = layers;
    options.level = 6;
    doc.bytes = oxlun::builder::BuildDocument(oxlun::builder::MakePainting(options));
    std::filesystem::create_directories(OXLUN_BENCH_CACHE);
    const std::string partial = doc.path + ".partial";
    if (!oxlun::builder::WriteFile(partial, doc.bytes)) std::abort();
    std::filesystem::rename(partial, doc.path);
  }
  const oxlun::DocumentView view{oxlun::ByteSpan(doc.bytes.data(), doc.bytes.size())};
  oxlun::DocumentHeader header;
  oxlun::LayerTable table;
  if (oxlun::GetHeader(view, header) != oxlun::ResultCode::kSuccess ||
      oxlun::GetLayerTable(view, header, table) != oxlun::ResultCode::kSuccess) {
    std::abort();
  }
  doc.width = header.width;
  doc.height = header.height;
  oxlun::WalkLayers(view, table, [&](const oxlun::LayerEntry& layer) {
    if (layer.IsVisible()) doc.visible.push_back(layer);
    return oxlun::ResultCode::kSuccess;
  });
  return doc;
}

// libdeflate alone, as the library calls it: a decompressor for the layer,
// one call into the whole buffer.
bool Decompress(const oxlun::LayerEntry& layer, std::uint8_t* out, std::size_t size) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (d == nullptr) return false;
  std::size_t consumed = 0, written = 0;
  const libdeflate_result result = libdeflate_zlib_decompress_ex(
      d, layer.stream.data(), layer.stream.size(), out, size, &consumed, &written);
  libdeflate_free_decompressor(d);
  return result == LIBDEFLATE_SUCCESS;
}

// The walk against zlib's rules that follows a decompression, alone.
bool WalkRules(const oxlun::LayerEntry& layer) {
  return layer.stream.size() > 6 && oxlun::ZlibTakes(layer.stream.subspan(2, layer.stream.size() - 6));
}

// zlib's inflate, as the library called it before libdeflate.
bool Inflate(const oxlun::LayerEntry& layer, std::uint8_t* out, std::size_t size) {
  return oxlun::cases::ZlibInflate(layer.stream.data(), layer.stream.size(), out, size).Inflated();
}

void PicturesPerSecond(benchmark::State& state, const Document& doc) {
  state.counters["pixels"] = benchmark::Counter(
      static_cast<double>(doc.width) * doc.height * static_cast<double>(doc.visible.size()),
      benchmark::Counter::kIsIterationInvariantRate);
}

// File mode, as a viewer opening the document from disk (the page cache warm).
void BM_GetPictureFromFile(benchmark::State& state, const Document* doc) {
  for (auto _ : state) {
    OxlunHandle info = nullptr, bits = nullptr;
    const std::int32_t code = GetPicture(doc->path.c_str(), 0, 0, &info, &bits, nullptr, 0);
    // Freeing the picture is the host's work.
    state.PauseTiming();
    if (code != 0) state.SkipWithError("GetPicture failed");
    std::free(info);
    std::free(bits);
    state.ResumeTiming();
  }
  PicturesPerSecond(state, *doc);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// GetPicture from memory against each inflater alone (the same streams, one
// call each, into a buffer that is already there), measured in turn within
// each iteration so that whatever else the machine does weighs on all alike.
// Each ratio is taken per iteration; the counters are the median and the
// lowest and highest of them.
void BM_Ratio(benchmark::State& state, const Document* doc) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::uint8_t> buffer(doc->ScratchSize(), 0);
  std::vector<double> picture, zlib, libdeflate, rules, toZlib, toLibdeflate;
  auto seconds = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  for (auto _ : state) {
    const auto t0 = Clock::now();
    OxlunHandle info = nullptr, bits = nullptr;
    const std::int32_t code = GetPicture(reinterpret_cast<const char*>(doc->bytes.data()),
                                         static_cast<OxlunLength>(doc->bytes.size()), 1, &info,
                                         &bits, nullptr, 0);
    const auto t1 = Clock::now();
    std::free(info);
    std::free(bits);
    const auto t2 = Clock::now();
    bool ok = code == 0;
    for (const oxlun::LayerEntry& layer : doc->visible) ok = Inflate(layer, buffer.data(), buffer.size()) && ok;
    benchmark::DoNotOptimize(buffer.data());
    const auto t3 = Clock::now();
    for (const oxlun::LayerEntry& layer : doc->visible) ok = Decompress(layer, buffer.data(), buffer.size()) && ok;
    benchmark::DoNotOptimize(buffer.data());
    const auto t4 = Clock::now();
    for (const oxlun::LayerEntry& layer : doc->visible) ok = WalkRules(layer) && ok;
    const auto t5 = Clock::now();
    if (!ok) state.SkipWithError("a layer failed");
    picture.push_back(seconds(t0, t1));
    zlib.push_back(seconds(t2, t3));
    libdeflate.push_back(seconds(t3, t4));
    rules.push_back(seconds(t4, t5));
    toZlib.push_back(picture.back() / zlib.back());
    toLibdeflate.push_back(picture.back() / libdeflate.back());
  }
  state.counters["GetPicture_ms"] = Median(picture) * 1e3;
  state.counters["zlib_ms"] = Median(zlib) * 1e3;
  state.counters["libdeflate_ms"] = Median(libdeflate) * 1e3;
  state.counters["zlib_rules_ms"] = Median(rules) * 1e3;
  state.counters["vs_zlib"] = Median(toZlib);
  state.counters["vs_zlib_lo"] = *std::min_element(toZlib.begin(), toZlib.end());
  state.counters["vs_zlib_hi"] = *std::max_element(toZlib.begin(), toZlib.end());
  state.counters["vs_libdeflate"] = Median(toLibdeflate);
  state.counters["vs_libdeflate_lo"] = *std::min_element(toLibdeflate.begin(), toLibdeflate.end());
  state.counters["vs_libdeflate_hi"] = *std::max_element(toLibdeflate.begin(), toLibdeflate.end());
}

// The painting's layers inflated once, then blended again and again.
struct InflatedLayers {
  std::uint32_t width = 0, height = 0;
  std::vector<std::pair<std::vector<std::uint8_t>, std::uint8_t>> layers;  // pixels, opacity
};

InflatedLayers InflateAll(const Document& doc) {
  InflatedLayers out;
  out.width = doc.width;
  out.height = doc.height;
  for (const oxlun::LayerEntry& layer : doc.visible) {
    std::vector<std::uint8_t> pixels(doc.ScratchSize(), 0);
    if (!Inflate(layer, pixels.data(), pixels.size())) std::abort();
    out.layers.emplace_back(std::move(pixels), layer.opacity);
  }
  return out;
}

// Every pixel partly covered: nothing to skip and nothing to copy.
InflatedLayers PartlyCovered(std::uint32_t side) {
  InflatedLayers out;
  out.width = out.height = side;
  std::vector<std::uint8_t> pixels = oxlun::builder::NoiseBytes(std::size_t{side} * side * 4 + 16, 3);
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = static_cast<std::uint8_t>(pixels[i] | 1);
  out.layers.emplace_back(std::move(pixels), 100);
  return out;
}

void BM_BlendLayer(benchmark::State& state, const InflatedLayers* layers, oxlun::BlendPath path) {
  std::vector<std::uint8_t> rows(
      static_cast<std::size_t>(oxlun::RowStride(layers->width)) * layers->height + 4, 0xFF);
  for (auto _ : state) {
    for (const auto& [pixels, opacity] : layers->layers) {
      oxlun::BlendLayerWith(path, pixels.data(), rows.data(), layers->width, layers->height, opacity);
    }
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["pixels"] = benchmark::Counter(
      static_cast<double>(layers->width) * layers->height * static_cast<double>(layers->layers.size()),
      benchmark::Counter::kIsIterationInvariantRate);
}

// In a fresh process: the peak before and after one GetPicture from the file.
int MeasurePeak(const char* path) {
  const long before = oxlun::bench::PeakResidentKiB();
  OxlunHandle info = nullptr, bits = nullptr;
  const std::int32_t code = GetPicture(path, 0, 0, &info, &bits, nullptr, 0);
  const long after = oxlun::bench::PeakResidentKiB();
  std::free(info);
  std::free(bits);
  std::printf("%d %ld %ld\n", code, before, after);
  return code;
}

void ReportPeak(const Document& doc) {
  const std::string text = oxlun::bench::RunSelf({"--measure-peak", doc.path});
  int code = -1;
  long before = 0, after = 0;
  if (std::sscanf(text.c_str(), "%d %ld %ld", &code, &before, &after) != 3 || code != 0) {
    std::printf("peak memory: the measuring process failed\n");
    return;
  }
  const double mib = 1024.0 * 1024.0;
  const double used = static_cast<double>(after - before) * 1024.0;
  const double budget = static_cast<double>(doc.ScratchSize() + doc.BitsSize() + doc.bytes.size());
  std::printf(
      "peak memory of GetPicture at %dx%d from a file: %.1f MiB above the process's %.1f MiB; "
      "scratch %.1f + bits %.1f + file %.1f = %.1f MiB; ratio %.3f\n",
      doc.side, doc.side, used / mib, static_cast<double>(before) / 1024.0,
      static_cast<double>(doc.ScratchSize()) / mib, static_cast<double>(doc.BitsSize()) / mib,
      static_cast<double>(doc.bytes.size()) / mib, budget / mib, used / budget);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--measure-peak") == 0) return MeasurePeak(argv[2]) == 0 ? 0 : 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // Made side by side the first time, read from the cache after that.
  std::vector<std::unique_ptr<Document>> docs;
  std::vector<std::thread> makers;
  for (auto [side, layers] : kPaintings) {
    docs.push_back(std::make_unique<Document>());
    makers.emplace_back([side, layers, doc = docs.back().get()] { *doc = Load(side, layers); });
  }
  for (std::thread& t : makers) t.join();

  for (const auto& doc : docs) {
    const std::string name = "Ratio/" + std::to_string(doc->side) + "x" + std::to_string(doc->layers);
    benchmark::RegisterBenchmark(name.c_str(), BM_Ratio, doc.get())
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(doc->side >= 4096 ? 20 : 5);
  }
  const Document& largest = *docs.back();
  benchmark::RegisterBenchmark("GetPictureFromFile/4096", BM_GetPictureFromFile, &largest)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

  const InflatedLayers painting = InflateAll(largest);
  const InflatedLayers partial = PartlyCovered(4096);
  for (oxlun::BlendPath path : {oxlun::BlendPath::kScalar, oxlun::BlendPath::kSse2, oxlun::BlendPath::kAvx2}) {
    if (!oxlun::IsBlendPathAvailable(path)) continue;
    const std::string name = oxlun::BlendPathName(path);
    benchmark::RegisterBenchmark(("BlendLayer/painting4096/" + name).c_str(), BM_BlendLayer, &painting, path)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("BlendLayer/partlyCovered4096/" + name).c_str(), BM_BlendLayer, &partial, path)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
  }

  benchmark::RunSpecifiedBenchmarks();
  ReportPeak(largest);
  benchmark::Shutdown();
  return 0;
}

// GetPicture of the plug-in of this build's bitness (OXLUN.spi or OXLUN.sph,
// from this program's folder) against mingw-w64 zlib's inflate alone of the
// same streams, measured in turn within each round, as a viewer under Wine
// runs it. Reads the paintings picture_benchmark makes; run by hand:
//
//   wine build/win32/picture_benchmark_host.exe build/native/bench/documents/*.qln
//
// For each document: the median of each time and the median, lowest and
// highest ratio of GetPicture to inflate over the rounds.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "document/document_view.h"
#include "plugin/exports.h"
#include "tests/cases/zlib_reference.h"

namespace {

using Clock = std::chrono::steady_clock;
// Odd, so each median is a value from one round.
constexpr int kRounds = 15;

std::string PluginPath() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string dir(path, n);
  return dir.substr(0, dir.find_last_of("\\/") + 1) + OXLUN_PLUGIN_FILE;
}

// Only success is reported. The pixels are left in out, where the next layer overwrites them.
bool Inflate(const oxlun::LayerEntry& layer, std::uint8_t* out, std::size_t size) {
  return oxlun::cases::ZlibInflate(layer.stream.data(), layer.stream.size(), out, size).Inflated();
}

// Sorts its own copy, so the caller's lists stay in round order. The list must not be empty, which
// kRounds ensures.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Returns 0 or 1, which main combines into the exit status. A document that cannot be read or
// decoded ends only its own measurement.
int Measure(decltype(&::GetPicture) getPicture, const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const oxlun::DocumentView view{oxlun::ByteSpan(bytes.data(), bytes.size())};
  oxlun::DocumentHeader header;
  oxlun::LayerTable table;
  // The order matters: the layer table is looked up with the header that the call before it filled
  // in.
  if (bytes.empty() || oxlun::GetHeader(view, header) != oxlun::ResultCode::kSuccess ||
      oxlun::GetLayerTable(view, header, table) != oxlun::ResultCode::kSuccess) {
    std::fprintf(stderr, "%s: not a document\n", path);
    return 1;
  }
  // Collected once before the rounds, so walking the layers is not part of the inflate time.
  std::vector<oxlun::LayerEntry> visible;
  oxlun::WalkLayers(view, table, [&](const oxlun::LayerEntry& layer) {
    if (layer.IsVisible()) visible.push_back(layer);
    return oxlun::ResultCode::kSuccess;
  });
  // Allocated and zeroed before timing starts, so inflate writes to memory already in use. A
  // document of 100 x 50 gets 100 * 50 * 4 + 16 = 20016 bytes, reused for every layer.
  std::vector<std::uint8_t> buffer(std::size_t{header.width} * header.height * 4 + 16, 0);
  std::vector<double> picture, inflate, ratio;
  for (int round = 0; round < kRounds; ++round) {
    const auto t0 = Clock::now();
    OxlunHandle info = nullptr, bits = nullptr;
    const std::int32_t code = getPicture(reinterpret_cast<const char*>(bytes.data()),
                                         static_cast<OxlunLength>(bytes.size()), 1, &info, &bits,
                                         nullptr, 0);
    const auto t1 = Clock::now();
    // Freed between t1 and t2, so the cost falls in neither interval, and before the check below,
    // so a failing round frees them too.
    LocalFree(info);
    LocalFree(bits);
    const auto t2 = Clock::now();
    bool inflated = true;
    // The call stands left of &&, so every layer is inflated even after one has failed.
    for (const oxlun::LayerEntry& layer : visible) inflated = Inflate(layer, buffer.data(), buffer.size()) && inflated;
    const auto t3 = Clock::now();
    if (code != 0 || !inflated) {
      std::fprintf(stderr, "%s: GetPicture gave %d, inflate %s\n", path, static_cast<int>(code),
                   inflated ? "succeeded" : "failed");
      return 1;
    }
    picture.push_back(std::chrono::duration<double>(t1 - t0).count());
    inflate.push_back(std::chrono::duration<double>(t3 - t2).count());
    // Both times come from the same round, so a load lasting through it weighs on both: 30 ms over
    // 20 ms gives 1.5.
    ratio.push_back(picture.back() / inflate.back());
  }
  std::printf("%s (%ux%u, %zu visible layers), %d rounds: GetPicture %.1f ms, zlib inflate %.1f ms, "
              "ratio median %.3f (%.3f to %.3f)\n",
              path, header.width, header.height, visible.size(), kRounds, Median(picture) * 1e3,
              Median(inflate) * 1e3, Median(ratio), *std::min_element(ratio.begin(), ratio.end()),
              *std::max_element(ratio.begin(), ratio.end()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: picture_benchmark_host DOCUMENT.qln...\n");
    return 2;
  }
  // Stays loaded until exit, since getPicture points into it.
  HMODULE plugin = LoadLibraryA(PluginPath().c_str());
  if (plugin == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", PluginPath().c_str());
    return 1;
  }
  const auto getPicture =
      reinterpret_cast<decltype(&::GetPicture)>(reinterpret_cast<void*>(GetProcAddress(plugin, "GetPicture")));
  if (getPicture == nullptr) {
    std::fprintf(stderr, "no GetPicture\n");
    return 1;
  }
  int status = 0;
  // One failing document makes the exit status 1, but those after it are still measured.
  for (int i = 1; i < argc; ++i) status |= Measure(getPicture, argv[i]);
  return status;
}

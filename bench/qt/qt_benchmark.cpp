// QImageReader::read of the 4096 x 4096, 8-layer painting, from a QBuffer and
// from the file, against the core's Composite of the same document in this
// process, in turn; the peak memory of one whole read, each in a fresh
// process; and (Qt 5) the KDE thumbnail that the stored preview answers.
// Built once for each Qt; run by hand.
//
//   qtN_benchmark [ROUNDS]                  all of it, ROUNDS of each (default 7)
//   qtN_benchmark --peak buffer|file|core   one whole read and its peak (run by the above)
#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "builder/document_builder.h"
#include "builder/painting.h"
#include "document/face.h"
#include "hosts/picture_service.h"

#ifdef OXLUN_THUMBNAILER
#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <KPluginMetaData>
#include <QUrl>
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSide = 4096;
constexpr int kLayers = 8;

// The painting picture_benchmark keeps, made here the same way when missing.
std::string DocumentPath() {
  const std::string path = std::string(OXLUN_BENCH_CACHE) + "/painting-" + std::to_string(kSide) +
                           "-" + std::to_string(kLayers) + "layers-level6.qln";
  if (std::filesystem::exists(path)) return path;
  std::printf("making %s (about 20 s)\n", path.c_str());
  oxlun::builder::PaintingOptions options;
  options.width = options.height = kSide;
  options.layers = kLayers;
  options.level = 6;
  const oxlun::builder::Bytes bytes =
      oxlun::builder::BuildDocument(oxlun::builder::MakePainting(options));
  std::filesystem::create_directories(OXLUN_BENCH_CACHE);
  const std::string partial = path + ".partial";
  if (!oxlun::builder::WriteFile(partial, bytes)) std::abort();
  std::filesystem::rename(partial, path);
  return path;
}

QByteArray ReadFile(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) std::abort();
  return file.readAll();
}

oxlun::ByteSpan Span(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
          static_cast<std::size_t>(bytes.size())};
}

// RGB888 rows as QImage lays them out: each padded to four bytes.
std::size_t Stride(std::uint32_t width) { return (std::size_t{width} * 3 + 3) & ~std::size_t{3}; }

// What a caller of the core does: rows of its own, the composite into them.
bool CoreComposite(const QByteArray& bytes) {
  oxlun::DocumentHeader header;
  if (oxlun::ReadHeader(Span(bytes), header) != oxlun::ResultCode::kSuccess) return false;
  const std::size_t stride = Stride(header.width);
  std::unique_ptr<std::uint8_t[]> rows(new (std::nothrow) std::uint8_t[stride * header.height]);
  return rows != nullptr &&
         oxlun::Composite(Span(bytes), oxlun::DefaultLimits(), {},
                          oxlun::PixelRows{rows.get(), static_cast<std::ptrdiff_t>(stride),
                                           header.width, header.height,
                                           oxlun::ChannelOrder::kRgb}) == oxlun::ResultCode::kSuccess;
}

bool ReadFromBuffer(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "qln");
  return !reader.read().isNull();
}

bool ReadFromFile(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  return !reader.read().isNull();
}

template <typename Work>
double Milliseconds(Work work) {
  const auto start = Clock::now();
  if (!work()) {
    std::fprintf(stderr, "a read failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
  double median, least, most;
};

Spread Of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

std::uint64_t CharsRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// In a fresh process: a small read first, so that Qt and the plugin are
// loaded, then the peak before and after one whole read of the painting.
int MeasurePeak(const std::string& mode) {
  const oxlun::builder::PaintingOptions small{.width = 64, .height = 64, .layers = 2};
  const oxlun::builder::Bytes warm = oxlun::builder::BuildDocument(oxlun::builder::MakePainting(small));
  const QByteArray warmBytes(reinterpret_cast<const char*>(warm.data()), static_cast<int>(warm.size()));
  if (!ReadFromBuffer(warmBytes) || !CoreComposite(warmBytes)) return 1;
  const std::string path = DocumentPath();
  const long before = oxlun::bench::PeakResidentKiB();
  bool ok = false;
  if (mode == "file") {
    ok = ReadFromFile(path);
  } else {
    const QByteArray bytes = ReadFile(path);
    ok = mode == "core" ? CoreComposite(bytes) : ReadFromBuffer(bytes);
  }
  std::printf("%d %ld %ld\n", ok ? 0 : 1, before, oxlun::bench::PeakResidentKiB());
  return ok ? 0 : 1;
}

// The peak above the process's own, in KiB, from a fresh process.
long PeakOf(const char* mode) {
  const std::string text = oxlun::bench::RunSelf({"--peak", mode});
  int code = -1;
  long before = 0, after = 0;
  if (std::sscanf(text.c_str(), "%d %ld %ld", &code, &before, &after) != 3 || code != 0) return -1;
  return after - before;
}

#ifdef OXLUN_THUMBNAILER
// KDE's thumbnail of the painting, 256 x 256, which its 256 x 256 preview
// answers: the thumbnailer loaded in this process as KIO's worker loads it.
void Thumbnails(const std::string& path, int rounds) {
  KPluginFactory::Result<KIO::ThumbnailCreator> loaded =
      KPluginFactory::instantiatePlugin<KIO::ThumbnailCreator>(
          KPluginMetaData(QStringLiteral(OXLUN_THUMBNAILER)));
  if (loaded.plugin == nullptr) {
    std::printf("KDE thumbnail: the plugin can't be loaded: %s\n", qPrintable(loaded.errorString));
    return;
  }
  const std::unique_ptr<KIO::ThumbnailCreator> creator(loaded.plugin);
  const KIO::ThumbnailRequest request(QUrl::fromLocalFile(QString::fromStdString(path)),
                                      QSize(256, 256), QStringLiteral("image/x-quillborn-qln"), 1.0,
                                      0);
  std::vector<double> times;
  std::vector<double> chars;
  QSize size;
  for (int i = 0; i <= rounds; ++i) {
    const std::uint64_t before = CharsRead();
    QImage image;
    const double ms = Milliseconds([&] {
      image = creator->create(request).image();
      return !image.isNull();
    });
    size = image.size();
    if (i == 0) continue;  // the first warms the page cache and the plugin
    times.push_back(ms);
    chars.push_back(static_cast<double>(CharsRead() - before));
  }
  const Spread t = Of(times);
  const Spread c = Of(chars);
  std::printf("KDE thumbnail %d x %d from the preview: median %.2f ms (%.2f to %.2f), "
              "%.0f KiB read (%.0f to %.0f)\n",
              size.width(), size.height(), t.median, t.least, t.most, c.median / 1024,
              c.least / 1024, c.most / 1024);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Only the build's plugin: never one installed on this machine.
  qputenv("QT_PLUGIN_PATH", OXLUN_QT_PLUGIN_ROOT);
  QCoreApplication::setLibraryPaths(QStringList{QStringLiteral(OXLUN_QT_PLUGIN_ROOT)});
  QCoreApplication app(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) return MeasurePeak(argv[2]);
  const int rounds = argc == 2 ? std::max(1, std::atoi(argv[1])) : 7;

  const std::string path = DocumentPath();
  const QByteArray bytes = ReadFile(path);
  oxlun::DocumentHeader header;
  if (oxlun::ReadHeader(Span(bytes), header) != oxlun::ResultCode::kSuccess) return 1;
  std::printf("Qt %s, %u x %u, %u layers, a %.1f MiB document; %d rounds, in turn\n", qVersion(),
              header.width, header.height, header.layerCount, bytes.size() / 1048576.0, rounds);

  // In turn, so that whatever else the machine does weighs on each alike;
  // the ratios are taken round by round.
  std::vector<double> core, buffer, file, bufferRatio, fileRatio;
  for (int i = 0; i <= rounds; ++i) {
    const double c = Milliseconds([&] { return CoreComposite(bytes); });
    const double b = Milliseconds([&] { return ReadFromBuffer(bytes); });
    const double f = Milliseconds([&] { return ReadFromFile(path); });
    if (i == 0) continue;  // warming up
    core.push_back(c);
    buffer.push_back(b);
    file.push_back(f);
    bufferRatio.push_back(b / c);
    fileRatio.push_back(f / c);
  }
  const auto print = [](const char* name, const std::vector<double>& ms,
                        const std::vector<double>* ratio) {
    const Spread t = Of(ms);
    std::printf("  %-26s median %7.1f ms (%.1f to %.1f)", name, t.median, t.least, t.most);
    if (ratio != nullptr) {
      const Spread r = Of(*ratio);
      std::printf("; against the core median %.3f (%.3f to %.3f)", r.median, r.least, r.most);
    }
    std::printf("\n");
  };
  print("core Composite", core, nullptr);
  print("QImageReader on a QBuffer", buffer, &bufferRatio);
  print("QImageReader on the file", file, &fileRatio);

  std::size_t scratch = 0;
  oxlun::LayerBufferBytes(header.width, header.height, scratch);
  const double mib = 1048576.0;
  const double image = static_cast<double>(Stride(header.width) * header.height);
  const double budget = static_cast<double>(bytes.size()) + static_cast<double>(scratch) + image;
  std::printf("peak memory of one whole read, above the process's own (document %.1f + scratch "
              "%.1f + image %.1f = %.1f MiB):\n",
              bytes.size() / mib, static_cast<double>(scratch) / mib, image / mib, budget / mib);
  for (const char* mode : {"core", "buffer", "file"}) {
    const long kib = PeakOf(mode);
    if (kib < 0) {
      std::printf("  %-6s the measuring process failed\n", mode);
      continue;
    }
    std::printf("  %-6s %.1f MiB, %.3f of the budget\n", mode, static_cast<double>(kib) / 1024,
                static_cast<double>(kib) * 1024 / budget);
  }
#ifdef OXLUN_THUMBNAILER
  Thumbnails(path, rounds * 3);
#endif
  return 0;
}

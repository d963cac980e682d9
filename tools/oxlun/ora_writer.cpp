#include "tools/oxlun/ora_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "document/face.h"
#include "tools/oxlun/picture.h"

namespace oxlun::tool {
namespace {

constexpr std::uint32_t kThumbnailMax = 256;
constexpr char kMimeType[] = "image/openraster";

// Where the PNGs wait for the zip writer, which reads every entry only as it
// closes the archive: a file without a name, so that nothing is left behind
// however the run ends. Beside the output when the file system allows it.
// One for each thread that encodes, each written by that thread alone.
class SpillFile {
 public:
  SpillFile() = default;
  ~SpillFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  bool Open(const std::string& folder, std::string& error) {
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    file_ = fd >= 0 ? fdopen(fd, "w+b") : std::tmpfile();
    if (file_ == nullptr) {
      if (fd >= 0) close(fd);
      error = std::string("no temporary file: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_ = nullptr;
};

// One archive entry's bytes in a spill file.
struct Spilled {
  std::string name;
  int fd = -1;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

bool SpillPng(std::FILE* spill, std::string name, const PngRows& rows, int compression,
              Spilled& out, std::string& error) {
  const off_t start = ftello(spill);
  if (start < 0 || !WritePng(spill, rows, compression, error)) {
    if (error.empty()) error = std::strerror(errno);
    return false;
  }
  const off_t end = ftello(spill);
  if (end < start) {
    error = std::strerror(errno);
    return false;
  }
  out = {std::move(name), fileno(spill), static_cast<std::uint64_t>(start),
         static_cast<std::uint64_t>(end - start)};
  return true;
}

// The composite scaled down to fit the thumbnail's square, each pixel the
// average of the source pixels its box covers. The boxes are counted from
// the bottom row, as the archives of earlier versions were.
void ScaleDown(const Picture& in, std::vector<std::uint8_t>& out, PngRows& scaled) {
  const std::uint32_t inWidth = in.width();
  const std::uint32_t inHeight = in.height();
  std::uint32_t width = inWidth;
  std::uint32_t height = inHeight;
  const std::uint64_t longest = std::max(width, height);
  if (width >= height) {
    width = kThumbnailMax;
    height = static_cast<std::uint32_t>(std::max<std::uint64_t>(
        1, (std::uint64_t{inHeight} * kThumbnailMax + longest / 2) / longest));
  } else {
    height = kThumbnailMax;
    width = static_cast<std::uint32_t>(std::max<std::uint64_t>(
        1, (std::uint64_t{inWidth} * kThumbnailMax + longest / 2) / longest));
  }
  const std::size_t stride = std::size_t{width} * 3;
  const std::size_t inStride = std::size_t{inWidth} * 3;
  out.assign(stride * height, 0);
  scaled = {out.data(), stride, width, height, false};

  std::vector<std::uint32_t> column(inWidth);  // source column -> thumbnail column
  for (std::uint32_t tx = 0; tx < width; ++tx) {
    const std::uint64_t x0 = std::uint64_t{tx} * inWidth / width;
    const std::uint64_t x1 = std::uint64_t{tx + 1} * inWidth / width;
    for (std::uint64_t x = x0; x < x1; ++x) column[x] = tx;
  }
  std::vector<std::uint64_t> sums(std::size_t{width} * 4);  // three channels and a count
  for (std::uint32_t ty = 0; ty < height; ++ty) {  // from the bottom
    std::fill(sums.begin(), sums.end(), 0);
    const std::uint64_t y0 = std::uint64_t{ty} * inHeight / height;
    const std::uint64_t y1 = std::uint64_t{ty + 1} * inHeight / height;
    for (std::uint64_t y = y0; y < y1; ++y) {
      const std::uint8_t* p = in.data() + (inHeight - 1 - y) * inStride;
      for (std::uint32_t x = 0; x < inWidth; ++x, p += 3) {
        std::uint64_t* s = &sums[std::size_t{column[x]} * 4];
        s[0] += p[0];
        s[1] += p[1];
        s[2] += p[2];
        ++s[3];
      }
    }
    std::uint8_t* o = out.data() + std::size_t{height - 1 - ty} * stride;
    for (std::uint32_t tx = 0; tx < width; ++tx) {
      const std::uint64_t* s = &sums[std::size_t{tx} * 4];
      for (int c = 0; c < 3; ++c) o[tx * 3 + c] = static_cast<std::uint8_t>((s[c] + s[3] / 2) / s[3]);
    }
  }
}

std::string LayerName(std::uint32_t number) { return "Layer " + std::to_string(number); }
std::string LayerSource(std::uint32_t number) {
  return "data/layer" + std::to_string(number) + ".png";
}

// Opacity as a fraction of full weight with three decimals; OpenRaster
// can't say more than full, which goes into the pixels' alpha instead.
std::string OpacityText(std::uint8_t opacity) {
  const double fraction = std::min(1.0, OpacityFraction(opacity));
  const auto thousandths = static_cast<unsigned>(fraction * 1000 + 0.5);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%03u", thousandths / 1000, thousandths % 1000);
  return text;
}

std::string StackXml(std::uint32_t width, std::uint32_t height,
                     const std::vector<const LayerInfo*>& stack) {
  auto layer = [](const std::string& name, const std::string& source, const std::string& opacity,
                  bool visible) {
    return "    <layer name=\"" + name + "\" src=\"" + source + "\" x=\"0\" y=\"0\" opacity=\"" +
           opacity + "\" visibility=\"" + (visible ? "visible" : "hidden") + "\"/>\n";
  };
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<image version=\"0.0.5\" w=\"" +
                    std::to_string(width) + "\" h=\"" + std::to_string(height) + "\">\n  <stack>\n";
  // Topmost first, the reverse of the document's order.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    const LayerInfo& info = **it;
    xml += layer(LayerName(info.number), LayerSource(info.number), OpacityText(info.opacity),
                 info.visible);
  }
  xml += layer("Background", "data/background.png", "1.000", true);
  xml += "  </stack>\n</image>\n";
  return xml;
}
// A source's answer to ZIP_SOURCE_STAT: its size alone.
zip_int64_t StatSize(void* data, zip_uint64_t length, zip_error_t* error, std::uint64_t size) {
  auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, error);
  if (st == nullptr) return -1;
  zip_stat_init(st);
  st->size = size;
  st->valid |= ZIP_STAT_SIZE;
  return sizeof *st;
}

// zip_close writes the archive here, straight into the output's temporary
// file, so that libzip makes no temporary file of its own.
struct ArchiveSink {
  std::FILE* file = nullptr;
  zip_error_t error;
};

zip_int64_t SinkCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* sink = static_cast<ArchiveSink*>(state);
  auto failed = [&](int code) {
    zip_error_set(&sink->error, code, errno);
    return zip_int64_t{-1};
  };
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
          ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
          ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_STAT:  // the archive starts empty
      return StatSize(data, length, &sink->error, 0);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&sink->error, data, length);
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:  // the output file is discarded by its owner
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_WRITE:
      if (std::fwrite(data, 1, length, sink->file) != length) return failed(ZIP_ER_WRITE);
      return static_cast<zip_int64_t>(length);
    case ZIP_SOURCE_SEEK_WRITE: {
      auto* seek = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &sink->error);
      if (seek == nullptr) return -1;
      if (fseeko(sink->file, static_cast<off_t>(seek->offset), seek->whence) != 0) {
        return failed(ZIP_ER_SEEK);
      }
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
      const off_t at = ftello(sink->file);
      return at < 0 ? failed(ZIP_ER_TELL) : static_cast<zip_int64_t>(at);
    }
    case ZIP_SOURCE_COMMIT_WRITE:
      return std::fflush(sink->file) == 0 ? 0 : failed(ZIP_ER_WRITE);
    default:
      zip_error_set(&sink->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// One spilled PNG as an entry's data, read when zip_close asks for it.
struct SpillSlice {
  int fd = -1;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint64_t done = 0;
  zip_error_t error;
};

zip_int64_t SliceCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* slice = static_cast<SpillSlice*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      slice->done = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::uint64_t want = std::min<std::uint64_t>(length, slice->length - slice->done);
      if (want == 0) return 0;
      const ssize_t got = pread(slice->fd, data, want, static_cast<off_t>(slice->start + slice->done));
      if (got <= 0) {
        zip_error_set(&slice->error, ZIP_ER_READ, got < 0 ? errno : EIO);
        return -1;
      }
      slice->done += static_cast<std::uint64_t>(got);
      return got;
    }
    case ZIP_SOURCE_STAT:
      return StatSize(data, length, &slice->error, slice->length);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&slice->error, data, length);
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    default:
      zip_error_set(&slice->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Owns the archive until it is closed; an archive not closed is discarded.
class Archive {
 public:
  explicit Archive(std::FILE* out) {
    sink_.file = out;
    zip_error_init(&sink_.error);
  }
  ~Archive() {
    if (zip_ != nullptr) zip_discard(zip_);
    else if (source_ != nullptr) zip_source_free(source_);
    for (SpillSlice& slice : slices_) zip_error_fini(&slice.error);
    zip_error_fini(&sink_.error);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  bool Open(std::size_t entries) {
    slices_.reserve(entries);  // the callbacks keep pointers into it
    zip_error_t error;
    zip_error_init(&error);
    source_ = zip_source_function_create(SinkCallback, &sink_, &error);
    if (source_ != nullptr) zip_ = zip_open_from_source(source_, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip_ == nullptr) problem_ = zip_error_strerror(&error);
    zip_error_fini(&error);
    return zip_ != nullptr;
  }

  bool AddBuffer(const char* name, const std::string& bytes, bool stored, std::time_t mtime) {
    zip_source_t* source = zip_source_buffer(zip_, bytes.data(), bytes.size(), 0);
    return Add(name, source, stored, mtime);
  }

  bool AddSpilled(const Spilled& png, std::time_t mtime) {
    if (slices_.size() == slices_.capacity()) return Fail("too many entries");
    slices_.push_back({png.fd, png.start, png.length, 0, {}});
    zip_error_init(&slices_.back().error);
    // PNG data is deflated already.
    return Add(png.name.c_str(), zip_source_function(zip_, SliceCallback, &slices_.back()), true,
               mtime);
  }

  bool Close() {
    if (zip_close(zip_) != 0) return Fail(zip_strerror(zip_));
    zip_ = nullptr;
    source_ = nullptr;
    return true;
  }

  const std::string& problem() const { return problem_; }

 private:
  bool Add(const char* name, zip_source_t* source, bool stored, std::time_t mtime) {
    if (source == nullptr) return Fail(zip_strerror(zip_));
    const zip_int64_t index = zip_file_add(zip_, name, source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return Fail(zip_strerror(zip_));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(zip_, at, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_mtime(zip_, at, mtime, 0) != 0) {
      return Fail(zip_strerror(zip_));
    }
    return true;
  }
  bool Fail(const char* problem) {
    problem_ = problem;
    return false;
  }

  ArchiveSink sink_;
  zip_source_t* source_ = nullptr;
  zip_t* zip_ = nullptr;
  std::vector<SpillSlice> slices_;
  std::string problem_;
};


// Each thread's own: its spill file and its buffer for one layer's pixels,
// made when it first needs them and kept for its next layer.
struct Worker {
  SpillFile spill;
  bool spillOpen = false;
  std::unique_ptr<std::uint8_t[]> layer;
};

// What became of one layer: encoded into a spill file, left out, or failed.
struct LayerOutcome {
  ResultCode code = ResultCode::kSuccess;  // a read's failure
  std::string writeError;
  bool written = false;
  bool leftOut = false;  // hidden and damaged
  Spilled png;
};

class OraJob {
 public:
  OraJob(PictureService& document, const OraSettings& settings)
      : document_(document), settings_(settings) {}

  bool Run(const OpenOutput& open, std::vector<std::string>& notes, std::string& error);

 private:
  bool ReadDocument(std::string& error);
  void EncodeLayer(std::size_t index, std::size_t worker);
  // White, of the picture's size: as long to encode as a layer, and no
  // less the threads' work than one.
  void EncodeBackground(std::size_t worker);
  // The composite and the thumbnail, on the caller's thread.
  bool EncodeOwn(std::string& readError, std::string& writeError);
  bool SpillOwn(std::string name, const PngRows& rows, std::string& writeError);
  bool SpillThumbnail(const Picture& composite, std::string& writeError);
  Worker* WorkerFor(std::size_t worker, std::string& error);
  bool WriteArchive(const OpenOutput& open, std::string& error);
  std::string WriteError(const std::string& problem) const {
    return "cannot write " + settings_.name + ": " + problem;
  }

  PictureService& document_;
  const OraSettings& settings_;
  DocumentHeader header_;
  PictureChoice composite_;
  ByteSpan bytes_;
  std::vector<LayerInfo> layers_;  // lowest first
  std::vector<std::uint32_t> byCost_;  // the layers, the largest stream first
  std::size_t layerBytes_ = 0;     // LayerBufferBytes
  std::vector<std::unique_ptr<Worker>> workers_;  // by worker number, each its thread's
  std::vector<LayerOutcome> outcomes_;            // by layer, each its task's
  LayerOutcome background_;                       // its task's
  std::vector<Spilled> own_;                      // mergedimage, thumbnail
  std::atomic<bool> stop_{false};                 // a failure: what is left isn't worth doing
};

bool OraJob::ReadDocument(std::string& error) {
  ResultCode code = document_.ReadHeader(header_);
  if (code == ResultCode::kSuccess) code = document_.Choose({0, 0}, composite_);
  if (code == ResultCode::kSuccess) code = document_.ReadWhole(bytes_);
  std::uint32_t count = 0;
  if (code == ResultCode::kSuccess) {
    layers_.resize(header_.layerCount);
    code = ReadLayers(bytes_, layers_, count);
    layers_.resize(std::min<std::size_t>(count, layers_.size()));
  }
  // The longest to encode go first, so that no thread is left with one at
  // the end while the others wait; a layer's stream says roughly how long.
  byCost_.resize(layers_.size());
  for (std::uint32_t i = 0; i < byCost_.size(); ++i) byCost_[i] = i;
  std::stable_sort(byCost_.begin(), byCost_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return layers_[a].compressedBytes > layers_[b].compressedBytes;
  });
  if (code == ResultCode::kSuccess && !LayerBufferBytes(header_.width, header_.height, layerBytes_)) {
    code = ResultCode::kOutOfMemory;
  }
  if (code != ResultCode::kSuccess) error = ResultText(code);
  return code == ResultCode::kSuccess;
}

Worker* OraJob::WorkerFor(std::size_t worker, std::string& error) {
  std::unique_ptr<Worker>& slot = workers_[worker];
  if (slot == nullptr) slot = std::make_unique<Worker>();
  if (!slot->spillOpen) {
    if (!slot->spill.Open(settings_.spillFolder, error)) return nullptr;
    slot->spillOpen = true;
  }
  return slot.get();
}

void OraJob::EncodeLayer(std::size_t index, std::size_t worker) {
  LayerOutcome& outcome = outcomes_[index];
  if (stop_) return;
  try {
    Worker* w = WorkerFor(worker, outcome.writeError);
    if (w == nullptr) {
      stop_ = true;
      return;
    }
    if (w->layer == nullptr) w->layer.reset(new (std::nothrow) std::uint8_t[layerBytes_]);
    const LayerInfo& info = layers_[index];
    const AlphaRule rule =
        OpacityFraction(info.opacity) > 1.0 ? AlphaRule::kOpacityFolded : AlphaRule::kAsStored;
    outcome.code = w->layer == nullptr
                       ? ResultCode::kOutOfMemory
                       : ReadLayerPixels(bytes_, info, rule,
                                         ChannelOrder::kRgba, {w->layer.get(), layerBytes_});
    if (outcome.code == ResultCode::kCorruptData && !info.visible) {
      outcome.code = ResultCode::kSuccess;
      outcome.leftOut = true;
      return;
    }
    if (outcome.code != ResultCode::kSuccess) {
      stop_ = true;
      return;
    }
    const PngRows rows{w->layer.get(), std::size_t{header_.width} * 4, header_.width,
                       header_.height, true};
    outcome.written = SpillPng(w->spill.get(), LayerSource(info.number), rows,
                               settings_.compression, outcome.png, outcome.writeError);
    if (!outcome.written) stop_ = true;
  } catch (const std::bad_alloc&) {
    outcome.code = ResultCode::kOutOfMemory;
    stop_ = true;
  }
}

void OraJob::EncodeBackground(std::size_t worker) {
  if (stop_) return;
  try {
    Worker* w = WorkerFor(worker, background_.writeError);
    const std::vector<std::uint8_t> white(std::size_t{header_.width} * 3, 0xFF);
    background_.written =
        w != nullptr && SpillPng(w->spill.get(), "data/background.png",
                                 {white.data(), 0, header_.width, header_.height, false},
                                 settings_.compression, background_.png, background_.writeError);
  } catch (const std::bad_alloc&) {
    background_.code = ResultCode::kOutOfMemory;
  }
  if (!background_.written) stop_ = true;
}

bool OraJob::SpillOwn(std::string name, const PngRows& rows, std::string& writeError) {
  Worker* w = WorkerFor(0, writeError);
  Spilled png;
  if (w == nullptr ||
      !SpillPng(w->spill.get(), std::move(name), rows, settings_.compression, png, writeError)) {
    return false;
  }
  own_.push_back(std::move(png));
  return true;
}

// The stored preview when it fits the thumbnail, else the composite, scaled
// to fit when it doesn't.
bool OraJob::SpillThumbnail(const Picture& composite, std::string& writeError) {
  const std::string name = "Thumbnails/thumbnail.png";
  PictureSize size;
  if (document_.ReadPreviewSize(size) == ResultCode::kSuccess && size.width >= 1 &&
      size.width <= kThumbnailMax && size.height >= 1 && size.height <= kThumbnailMax) {
    Picture preview;
    const PictureChoice choice{PictureKind::kPreview, size.width, size.height};
    if (PaintPicture(document_, choice, RowLayout::kTopDownRgb, preview) == ResultCode::kSuccess) {
      return SpillOwn(name, preview.png(), writeError);
    }
  }
  if (composite.width() <= kThumbnailMax && composite.height() <= kThumbnailMax) {
    return SpillOwn(name, composite.png(), writeError);
  }
  std::vector<std::uint8_t> pixels;
  PngRows scaled;
  ScaleDown(composite, pixels, scaled);
  return SpillOwn(name, scaled, writeError);
}

bool OraJob::EncodeOwn(std::string& readError, std::string& writeError) {
  Picture composite;
  const ResultCode code = PaintPicture(document_, composite_, RowLayout::kTopDownRgb, composite);
  if (code != ResultCode::kSuccess) {
    readError = ResultText(code);
    return false;
  }
  // The composite goes as this returns: the layers left for this thread
  // take its place.
  return SpillOwn("mergedimage.png", composite.png(), writeError) &&
         SpillThumbnail(composite, writeError);
}

bool OraJob::Run(const OpenOutput& open, std::vector<std::string>& notes, std::string& error) {
  if (!ReadDocument(error)) return false;
  outcomes_.resize(layers_.size());
  ThreadBudget none(0);
  // The layers, the largest first, then the background.
  SharedTasks tasks(settings_.budget != nullptr ? *settings_.budget : none, layers_.size() + 1,
                    [this](std::size_t task, std::size_t worker) {
                      if (task < byCost_.size()) {
                        EncodeLayer(byCost_[task], worker);
                      } else {
                        EncodeBackground(worker);
                      }
                    });
  workers_.resize(tasks.workers());
  // The layers go to borrowed threads while this one makes the composite.
  tasks.Start();
  std::string readError;
  std::string writeError;
  if (!EncodeOwn(readError, writeError)) stop_ = true;
  tasks.Finish();
  if (!readError.empty() || !writeError.empty()) {
    error = readError.empty() ? WriteError(writeError) : readError;
    return false;
  }
  // The lowest layer that failed names the failure, whichever failed first.
  auto failed = [&](const LayerOutcome& outcome) {
    if (outcome.code != ResultCode::kSuccess) {
      error = ResultText(outcome.code);
    } else if (!outcome.writeError.empty()) {
      error = WriteError(outcome.writeError);
    }
    return outcome.code != ResultCode::kSuccess || !outcome.writeError.empty();
  };
  for (const LayerOutcome& outcome : outcomes_) {
    if (failed(outcome)) return false;
  }
  if (failed(background_)) return false;
  for (std::size_t i = 0; i < outcomes_.size(); ++i) {
    if (outcomes_[i].leftOut) {
      notes.push_back(LayerName(layers_[i].number) + " (hidden) is left out: " +
                      ResultText(ResultCode::kCorruptData));
    }
  }
  return WriteArchive(open, error);
}

bool OraJob::WriteArchive(const OpenOutput& open, std::string& error) {
  for (const std::unique_ptr<Worker>& worker : workers_) {
    if (worker != nullptr && worker->spillOpen && std::fflush(worker->spill.get()) != 0) {
      error = WriteError(std::strerror(errno));
      return false;
    }
  }
  std::FILE* out = open(error);
  if (out == nullptr) return false;
  // Archived: the mimetype, the stack, the layers topmost first, the
  // background, mergedimage, the thumbnail.
  std::vector<const LayerInfo*> stack;
  std::vector<const Spilled*> order;
  for (std::size_t i = outcomes_.size(); i-- > 0;) {
    if (outcomes_[i].written) order.push_back(&outcomes_[i].png);
  }
  for (std::size_t i = 0; i < outcomes_.size(); ++i) {
    if (outcomes_[i].written) stack.push_back(&layers_[i]);
  }
  for (const Spilled* own : {&background_.png, &own_[0], &own_[1]}) order.push_back(own);
  const std::string mimeType = kMimeType;
  const std::string xml = StackXml(header_.width, header_.height, stack);
  const std::time_t mtime = settings_.modified;
  Archive archive(out);
  bool ok = archive.Open(order.size()) && archive.AddBuffer("mimetype", mimeType, true, mtime) &&
            archive.AddBuffer("stack.xml", xml, false, mtime);
  for (std::size_t i = 0; ok && i < order.size(); ++i) ok = archive.AddSpilled(*order[i], mtime);
  if (ok && archive.Close()) return true;
  error = WriteError(archive.problem());
  return false;
}

}  // namespace

bool WriteOra(PictureService& document, const OraSettings& settings, const OpenOutput& open,
              std::vector<std::string>& notes, std::string& error) {
  OraJob job(document, settings);
  return job.Run(open, notes, error);
}

}  // namespace oxlun::tool

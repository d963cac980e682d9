#include "tools/oxlun/ora_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>

#include "document/document_view.h"
#include "document/layer_pixels.h"
#include "platform/platform.h"
#include "plugin/run_on_document.h"
#include "tools/oxlun/host_picture.h"

namespace oxlun::tool {
namespace {

constexpr std::uint32_t kThumbnailMax = 256;
constexpr char kMimeType[] = "image/openraster";

std::string Folder(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Where the PNGs wait for the zip writer, which reads every entry only as it
// closes the archive: a file without a name, so that nothing is left behind
// however the run ends. Beside the output when the file system allows it.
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

// One archive entry's bytes in the spill file.
struct SpilledPng {
  std::string name;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

struct StackLayer {
  std::uint32_t number = 0;  // 1 for the lowest layer of the document
  std::uint8_t opacity = 0;
  bool visible = false;
};

bool Spill(std::FILE* spill, std::string name, std::vector<SpilledPng>& pngs, std::string& error,
           auto&& write) {
  const off_t start = ftello(spill);
  if (start < 0 || !write()) {
    if (error.empty()) error = std::strerror(errno);
    return false;
  }
  const off_t end = ftello(spill);
  if (end < start) {
    error = std::strerror(errno);
    return false;
  }
  pngs.push_back({std::move(name), static_cast<std::uint64_t>(start),
                  static_cast<std::uint64_t>(end - start)});
  return true;
}

// The composite scaled down to fit the thumbnail's square, each pixel the
// average of the source pixels its box covers; the same bottom-up BGR layout.
struct ScaledBitmap {
  std::vector<std::uint8_t> rows;
  BitmapRef bitmap;
};

void ScaleDown(const BitmapRef& in, ScaledBitmap& out) {
  std::uint32_t width = in.width;
  std::uint32_t height = in.height;
  const std::uint64_t longest = std::max(width, height);
  if (width >= height) {
    width = kThumbnailMax;
    height = static_cast<std::uint32_t>(std::max<std::uint64_t>(
        1, (std::uint64_t{in.height} * kThumbnailMax + longest / 2) / longest));
  } else {
    height = kThumbnailMax;
    width = static_cast<std::uint32_t>(std::max<std::uint64_t>(
        1, (std::uint64_t{in.width} * kThumbnailMax + longest / 2) / longest));
  }
  const std::size_t stride = (std::size_t{width} * 3 + 3) & ~std::size_t{3};
  out.rows.assign(stride * height, 0);
  out.bitmap = {nullptr, out.rows.data(), width, height, stride};

  std::vector<std::uint32_t> column(in.width);  // source column -> thumbnail column
  for (std::uint32_t tx = 0; tx < width; ++tx) {
    const std::uint64_t x0 = std::uint64_t{tx} * in.width / width;
    const std::uint64_t x1 = std::uint64_t{tx + 1} * in.width / width;
    for (std::uint64_t x = x0; x < x1; ++x) column[x] = tx;
  }
  std::vector<std::uint64_t> sums(std::size_t{width} * 4);  // blue, green, red, count
  for (std::uint32_t ty = 0; ty < height; ++ty) {
    std::fill(sums.begin(), sums.end(), 0);
    const std::uint64_t y0 = std::uint64_t{ty} * in.height / height;
    const std::uint64_t y1 = std::uint64_t{ty + 1} * in.height / height;
    for (std::uint64_t y = y0; y < y1; ++y) {
      const std::uint8_t* p = in.rows + y * in.rowStride;
      for (std::uint32_t x = 0; x < in.width; ++x, p += 3) {
        std::uint64_t* s = &sums[std::size_t{column[x]} * 4];
        s[0] += p[0];
        s[1] += p[1];
        s[2] += p[2];
        ++s[3];
      }
    }
    std::uint8_t* o = out.rows.data() + std::size_t{ty} * stride;
    for (std::uint32_t tx = 0; tx < width; ++tx) {
      const std::uint64_t* s = &sums[std::size_t{tx} * 4];
      for (int c = 0; c < 3; ++c) o[tx * 3 + c] = static_cast<std::uint8_t>((s[c] + s[3] / 2) / s[3]);
    }
  }
}

// The stored preview when it fits the thumbnail, else the scaled composite.
bool SpillThumbnail(const std::string& input, DocumentView view, const BitmapRef& composite,
                    std::FILE* spill, std::vector<SpilledPng>& pngs, std::string& error) {
  const std::string name = "Thumbnails/thumbnail.png";
  PreviewBlock block;
  if (GetPreviewBlock(view, block) == ResultCode::kSuccess && block.length != 0 &&
      block.width >= 1 && block.width <= kThumbnailMax && block.height >= 1 &&
      block.height <= kThumbnailMax) {
    HostPicture preview;
    std::string ignored;
    if (preview.Load(input, true) == 0 && preview.Check(ignored)) {
      const BitmapRef bitmap = preview.bitmap();
      return Spill(spill, name, pngs, error, [&] { return WritePng(spill, bitmap, error); });
    }
  }
  if (composite.width <= kThumbnailMax && composite.height <= kThumbnailMax) {
    return Spill(spill, name, pngs, error, [&] { return WritePng(spill, composite, error); });
  }
  ScaledBitmap scaled;
  ScaleDown(composite, scaled);
  return Spill(spill, name, pngs, error, [&] { return WritePng(spill, scaled.bitmap, error); });
}

std::string LayerName(std::uint32_t number) { return "Layer " + std::to_string(number); }
std::string LayerSource(std::uint32_t number) {
  return "data/layer" + std::to_string(number) + ".png";
}

// Each layer in turn in one buffer, as the document stores it: BGRA rows, the
// first stored row the bottom one. Opacity above full, which OpenRaster can't
// say, goes into the alpha the way the compositor weighs it.
bool SpillLayers(DocumentView view, const BitmapRef& composite,
                 std::FILE* spill, std::vector<SpilledPng>& pngs, std::vector<StackLayer>& stack,
                 std::vector<std::string>& notes, std::string& readError,
                 std::string& writeError) {
  DocumentHeader header;
  LayerTable table;
  ResultCode code = GetHeader(view, header);
  if (code == ResultCode::kSuccess) code = GetLayerTable(view, header, table);
  if (code != ResultCode::kSuccess) {
    readError = ResultText(code);
    return false;
  }
  if (header.width != composite.width || header.height != composite.height) {
    readError = "the document changed while it was read";
    return false;
  }
  std::size_t pixelBytes = 0;
  std::size_t bufferBytes = 0;
  platform::ScratchBuffer scratch;
  if (!LayerBufferSize(header.width, header.height, pixelBytes, bufferBytes) ||
      !scratch.Allocate(bufferBytes)) {
    readError = ResultText(ResultCode::kOutOfMemory);
    return false;
  }
  LayerBuffer buffer{{scratch.data(), scratch.size()}, pixelBytes};
  const std::size_t rowBytes = std::size_t{header.width} * 4;
  std::vector<std::uint8_t> folded(rowBytes);

  std::uint32_t number = 0;
  code = WalkLayers(view, table, [&](const LayerEntry& layer) {
    ++number;
    std::size_t produced = 0;
    const ResultCode inflated = InflateLayer(layer.stream, buffer, produced);
    if (inflated == ResultCode::kCorruptData && !layer.IsVisible()) {
      notes.push_back(LayerName(number) + " (hidden) is left out: " + ResultText(inflated));
      return ResultCode::kSuccess;
    }
    if (inflated != ResultCode::kSuccess) return inflated;
    const std::uint8_t opacity = layer.opacity;
    auto row = [&](std::uint32_t y) -> const std::uint8_t* {
      const std::uint8_t* stored = scratch.data() + std::size_t{header.height - 1 - y} * rowBytes;
      if (opacity <= 128) return stored;
      std::memcpy(folded.data(), stored, rowBytes);
      for (std::size_t a = 3; a < rowBytes; a += 4) {
        folded[a] = static_cast<std::uint8_t>(std::min(255u, (folded[a] * unsigned{opacity}) >> 7));
      }
      return folded.data();
    };
    if (!Spill(spill, LayerSource(number), pngs, writeError, [&] {
          return WritePngRows(spill, header.width, header.height, true, row, writeError);
        })) {
      return ResultCode::kCorruptData;  // stops the walk; `writeError` says why
    }
    stack.push_back({number, opacity, layer.IsVisible()});
    return ResultCode::kSuccess;
  });
  if (code != ResultCode::kSuccess && writeError.empty()) readError = ResultText(code);
  return code == ResultCode::kSuccess;
}

// Opacity in 128ths of full weight, as a fraction with three decimals.
std::string OpacityText(std::uint8_t opacity) {
  const unsigned thousandths = (std::min(128u, unsigned{opacity}) * 1000 + 64) / 128;
  char text[16];
  std::snprintf(text, sizeof text, "%u.%03u", thousandths / 1000, thousandths % 1000);
  return text;
}

std::string StackXml(std::uint32_t width, std::uint32_t height, const std::vector<StackLayer>& stack) {
  auto layer = [](const std::string& name, const std::string& source, const std::string& opacity,
                  bool visible) {
    return "    <layer name=\"" + name + "\" src=\"" + source + "\" x=\"0\" y=\"0\" opacity=\"" +
           opacity + "\" visibility=\"" + (visible ? "visible" : "hidden") + "\"/>\n";
  };
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<image version=\"0.0.5\" w=\"" +
                    std::to_string(width) + "\" h=\"" + std::to_string(height) + "\">\n  <stack>\n";
  // Topmost first, the reverse of the document's order.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    xml += layer(LayerName(it->number), LayerSource(it->number), OpacityText(it->opacity), it->visible);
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

  bool AddSpilled(const SpilledPng& png, int fd, std::time_t mtime) {
    if (slices_.size() == slices_.capacity()) return Fail("too many entries");
    slices_.push_back({fd, png.start, png.length, 0, {}});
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

// Entries carry the document's modification time, so that one document
// always gives the same archive.
std::time_t DocumentTime(const std::string& input) {
  struct stat st;
  return stat(input.c_str(), &st) == 0 ? st.st_mtime : 0;
}

}  // namespace

bool WriteOra(const std::string& input, const std::string& output, const BitmapRef& composite,
              std::FILE* out, std::vector<std::string>& notes, std::string& error) {
  std::string readError;
  std::string writeError;
  SpillFile spill;
  if (!spill.Open(Folder(output), writeError)) {
    error = "cannot write " + output + ": " + writeError;
    return false;
  }
  std::FILE* file = spill.get();
  std::vector<SpilledPng> pngs;
  std::vector<StackLayer> stack;
  const ResultCode opened = RunOnDocument(input.c_str(), 0, 0, [&](DocumentView view) {
    if (Spill(file, "mergedimage.png", pngs, writeError,
              [&] { return WritePng(file, composite, writeError); }) &&
        SpillThumbnail(input, view, composite, file, pngs, writeError)) {
      SpillLayers(view, composite, file, pngs, stack, notes, readError, writeError);
    }
    return ResultCode::kSuccess;
  });
  if (opened != ResultCode::kSuccess || !readError.empty()) {
    error = opened != ResultCode::kSuccess ? ResultText(opened) : readError;
    return false;
  }
  const std::vector<std::uint8_t> white(std::size_t{composite.width} * 3, 0xFF);
  if (writeError.empty() &&
      Spill(file, "data/background.png", pngs, writeError, [&] {
        return WritePngRows(file, composite.width, composite.height, false,
                            [&](std::uint32_t) { return white.data(); }, writeError);
      }) &&
      std::fflush(file) != 0) {
    writeError = std::strerror(errno);
  }
  if (writeError.empty()) {
    // Spilled: mergedimage, the thumbnail, the layers lowest first, the
    // background. Archived: the mimetype, the stack, the layers topmost
    // first, the background, mergedimage, the thumbnail.
    const std::string mimeType = kMimeType;
    const std::string xml = StackXml(composite.width, composite.height, stack);
    const std::time_t mtime = DocumentTime(input);
    const int fd = fileno(file);
    std::vector<const SpilledPng*> order;
    for (std::size_t i = pngs.size() - 1; i-- > 2;) order.push_back(&pngs[i]);
    for (std::size_t i : {pngs.size() - 1, std::size_t{0}, std::size_t{1}}) order.push_back(&pngs[i]);
    Archive archive(out);
    bool ok = archive.Open(order.size()) && archive.AddBuffer("mimetype", mimeType, true, mtime) &&
              archive.AddBuffer("stack.xml", xml, false, mtime);
    for (std::size_t i = 0; ok && i < order.size(); ++i) ok = archive.AddSpilled(*order[i], fd, mtime);
    if (ok && archive.Close()) return true;
    writeError = archive.problem();
  }
  error = "cannot write " + output + ": " + writeError;
  return false;
}

}  // namespace oxlun::tool

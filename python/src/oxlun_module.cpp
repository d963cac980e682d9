// The extension `oxlun._oxlun`: one document read through the picture
// service, painted by document/'s face into numpy arrays that Python owns.
//
// The service is not shared between threads, so each document holds a lock:
// reading the source and choosing happen under it exclusively; compositing and
// inflating a layer only read the whole document's bytes, and run side by
// side under it shared. Every lock is taken with the GIL released, and a
// source written in Python takes the GIL back only to read, so neither waits
// for the other. Nothing from Python throws through the core: a failing read
// is kept, the core gets "cannot read file", and the failure is raised as its
// cause once the core has returned.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "document/face.h"
#include "hosts/document_source.h"
#include "hosts/picture_service.h"

namespace py = pybind11;

namespace oxlun::python {
namespace {

using Rgb = py::array_t<std::uint8_t, py::array::c_style>;

// Raises the exception of `code` from oxlun._errors, with the library's text.
[[noreturn]] void Raise(ResultCode code) {
  py::object errors = py::module_::import("oxlun._errors");
  py::object cls = errors.attr("error_for")(ToInt(code));
  PyErr_SetObject(cls.ptr(), py::str(ResultText(code)).ptr());
  throw py::error_already_set();
}

void Check(ResultCode code) {
  if (code != ResultCode::kSuccess) Raise(code);
}

// A binary file object read forward from its position, under the GIL. A
// seekable one is put back where the document's next byte is before each
// read, should its owner have moved it meanwhile (Pillow seeks to the start
// before loading).
class StreamSource final : public DocumentSource {
 public:
  explicit StreamSource(py::object stream) : stream_(std::move(stream)) {
    if (py::hasattr(stream_, "readinto")) readinto_ = stream_.attr("readinto");
    read_ = stream_.attr("read");
    try {
      if (py::hasattr(stream_, "seekable") && stream_.attr("seekable")().cast<bool>()) {
        position_ = stream_.attr("tell")().cast<std::int64_t>();
        seek_ = stream_.attr("seek");
        tell_ = stream_.attr("tell");
      }
    } catch (py::error_already_set&) {
      seek_ = tell_ = py::object();  // read as it comes
    }
  }
  ~StreamSource() override {
    py::gil_scoped_acquire gil;
    failure_.reset();
    readinto_ = read_ = seek_ = tell_ = py::object();
    stream_ = py::object();
  }

  ResultCode Read(std::span<std::uint8_t> out, std::size_t& got) override {
    got = 0;
    py::gil_scoped_acquire gil;
    try {
      if (seek_ && tell_().cast<std::int64_t>() != position_) seek_(position_);
      if (readinto_) {
        py::memoryview view = py::memoryview::from_memory(out.data(), static_cast<py::ssize_t>(out.size()));
        py::object n = readinto_(view);
        view.attr("release")();
        if (n.is_none()) return Failed("the stream has no bytes ready");
        const auto count = n.cast<std::int64_t>();
        if (count < 0 || static_cast<std::uint64_t>(count) > out.size()) return Failed("readinto() gave a wrong count");
        got = static_cast<std::size_t>(count);
      } else {
        py::object chunk = read_(out.size());
        if (chunk.is_none()) return Failed("the stream has no bytes ready");
        py::buffer_info info = py::buffer(chunk).request();
        const auto size = static_cast<std::size_t>(info.size * info.itemsize);
        if (size > out.size()) return Failed("read() gave more bytes than asked for");
        std::memcpy(out.data(), info.ptr, size);
        got = size;
      }
      position_ += static_cast<std::int64_t>(got);
      return ResultCode::kSuccess;
    } catch (py::error_already_set& e) {
      failure_.emplace(std::move(e));
      return ResultCode::kFileReadError;
    } catch (const std::exception& e) {
      return Failed(e.what());
    }
  }

  // The failure of the last read, if Python raised one (GIL held).
  std::optional<py::error_already_set> TakeFailure() {
    std::optional<py::error_already_set> failure = std::move(failure_);
    failure_.reset();
    return failure;
  }

 private:
  ResultCode Failed(const char* why) {
    PyErr_SetString(PyExc_OSError, why);
    failure_.emplace();
    return ResultCode::kFileReadError;
  }

  py::object stream_, readinto_, read_, seek_, tell_;
  std::int64_t position_ = 0;  // of the document's next byte, when seekable
  std::optional<py::error_already_set> failure_;
};

struct LayerRow {
  std::uint32_t number;
  std::uint8_t opacity;
  bool visible;
  std::uint32_t compressedBytes;
};

class Document {
 public:
  static std::unique_ptr<Document> FromPath(const std::string& path, const Limits& limits) {
    auto file = std::make_unique<FileSource>();
    if (!file->Open(path.c_str())) Raise(ResultCode::kFileReadError);
    return std::unique_ptr<Document>(new Document(std::move(file), limits));
  }

  // A descriptor of a regular file, which the document closes.
  static std::unique_ptr<Document> FromDescriptor(int descriptor, const Limits& limits) {
    auto file = std::make_unique<FileSource>();
    if (!file->Borrow(static_cast<std::uintptr_t>(descriptor))) {
      close(descriptor);
      Raise(ResultCode::kFileReadError);
    }
    auto document = std::unique_ptr<Document>(new Document(std::move(file), limits));
    document->descriptor_ = descriptor;
    return document;
  }

  static std::unique_ptr<Document> FromBuffer(const py::object& owner, const Limits& limits) {
    auto buffer = std::make_unique<Py_buffer>();
    if (PyObject_GetBuffer(owner.ptr(), buffer.get(), PyBUF_SIMPLE) != 0) throw py::error_already_set();
    const ByteSpan bytes(static_cast<const std::uint8_t*>(buffer->buf), static_cast<std::size_t>(buffer->len));
    auto document = std::unique_ptr<Document>(new Document(std::make_unique<MemorySource>(bytes), limits));
    document->buffer_ = std::move(buffer);
    return document;
  }

  static std::unique_ptr<Document> FromStream(py::object stream, const Limits& limits) {
    auto source = std::make_unique<StreamSource>(std::move(stream));
    StreamSource* raw = source.get();
    auto document = std::unique_ptr<Document>(new Document(std::move(source), limits));
    document->stream_ = raw;
    return document;
  }

  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document() { Close(); }

  std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> Header() {
    DocumentHeader header;
    Exclusive([&] { return service_->ReadHeader(header); });
    return {header.width, header.height, header.layerCount};
  }

  std::optional<std::pair<std::uint32_t, std::uint32_t>> PreviewSize() {
    PictureSize size;
    const ResultCode code = Exclusive([&] { return service_->ReadPreviewSize(size); }, true);
    if (code == ResultCode::kNotSupported) return std::nullopt;
    return std::make_pair(size.width, size.height);
  }

  // The stored preview as RGB rows, or None.
  py::object Preview() {
    PictureSize size;
    const ResultCode code = Exclusive([&] { return service_->ReadPreviewSize(size); }, true);
    if (code == ResultCode::kNotSupported) return py::none();
    Rgb rgb = Allocate({size.height, size.width, 3u});
    const PictureChoice choice{PictureKind::kPreview, size.width, size.height};
    Exclusive([&] { return service_->Paint(choice, Rows(rgb, size.width, size.height, ChannelOrder::kRgb)); });
    return std::move(rgb);
  }

  // What answers a caller that shows the picture at `width` × `height`.
  std::tuple<std::string, std::uint32_t, std::uint32_t> Choose(std::uint32_t width, std::uint32_t height) {
    PictureChoice choice;
    Exclusive([&] { return service_->Choose(PictureSize{width, height}, choice); });
    return {choice.kind == PictureKind::kPreview ? "preview" : "composite", choice.width, choice.height};
  }

  std::vector<LayerRow> Layers() {
    std::vector<LayerInfo> infos;
    Exclusive([&] {
      const ResultCode code = ListLayers();
      infos = infos_;
      return code;
    });
    std::vector<LayerRow> rows;
    for (const LayerInfo& info : infos) rows.push_back({info.number, info.opacity, info.visible, info.compressedBytes});
    return rows;
  }

  // Every visible layer, as `switches` has them (one byte a layer, lowest
  // first: 0 as stored, 1 shown, 2 hidden), onto white, as RGB rows; with
  // four channels as RGB and a fourth byte of 255, Pillow's own layout of an
  // RGB pixel.
  Rgb Composite(const py::bytes& switchBytes, bool whiteFirst, int channels) {
    if (channels != 3 && channels != 4) throw py::value_error("channels is 3 or 4");
    const ChannelOrder order = channels == 4 ? ChannelOrder::kRgba : ChannelOrder::kRgb;
    std::vector<LayerSwitch> switches;
    for (char c : std::string(switchBytes)) {
      switches.push_back(c == 1 ? LayerSwitch::kShown : c == 2 ? LayerSwitch::kHidden : LayerSwitch::kAsStored);
    }
    DocumentHeader header;
    ByteSpan bytes;
    Exclusive([&] { return WholeFor(header, bytes); });
    Rgb rgb = Allocate({header.height, header.width, static_cast<py::ssize_t>(channels)});
    if (whiteFirst) std::memset(rgb.mutable_data(), 0xFF, static_cast<std::size_t>(rgb.nbytes()));
    const PixelRows rows = Rows(rgb, header.width, header.height, order);
    const ResultCode code = Shared([&] { return oxlun::Composite(bytes, service_->limits(), switches, rows); });
    if (code != ResultCode::kSuccess) {
      // The rows hold the picture composited up to the failure, for a caller
      // that takes what could be read.
      py::object error = MakeError(code);
      error.attr("partial") = rgb;
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
      throw py::error_already_set();
    }
    return rgb;
  }

  // Layer `index` (0 for the lowest) as RGBA rows, its opacity folded into
  // alpha or not.
  py::object LayerPixels(std::uint32_t index, bool foldOpacity) {
    DocumentHeader header;
    ByteSpan bytes;
    Exclusive([&] { return WholeFor(header, bytes); });
    std::size_t bufferBytes = 0;
    if (!LayerBufferBytes(header.width, header.height, bufferBytes)) Raise(ResultCode::kOutOfMemory);
    py::array_t<std::uint8_t> buffer = Allocate({static_cast<py::ssize_t>(bufferBytes)});
    std::span<std::uint8_t> out(buffer.mutable_data(), bufferBytes);
    const AlphaRule rule = foldOpacity ? AlphaRule::kOpacityFolded : AlphaRule::kAsStored;
    // A listed layer's pixels are read where its entry stands, without
    // walking the table to it again.
    std::optional<LayerInfo> listed;
    Exclusive([&] {
      if (ListLayers() == ResultCode::kSuccess && index < infos_.size()) listed = infos_[index];
      return ResultCode::kSuccess;
    });
    Check(Shared([&] {
      return listed ? ReadLayerPixels(bytes, *listed, rule, ChannelOrder::kRgba, out)
                    : ReadLayerPixels(bytes, index, rule, ChannelOrder::kRgba, out);
    }));
    const auto pixels = static_cast<py::ssize_t>(std::size_t{header.width} * header.height * 4);
    py::slice first(0, pixels, 1);
    return buffer[first].attr("reshape")(header.height, header.width, 4);
  }

  std::uint64_t BytesRead() {
    std::uint64_t read = 0;
    Exclusive([&] {
      read = service_->bytesRead();
      return ResultCode::kSuccess;
    });
    return read;
  }

  // Gives back the document's memory, mapping and descriptor; nothing can
  // be read after it.
  void Close() {
    {
      py::gil_scoped_release nogil;
      std::unique_lock lock(mutex_);
      if (closed_) return;
      closed_ = true;
      service_->Release();
    }
    service_.reset();
    stream_ = nullptr;
    source_.reset();
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = -1;
    if (buffer_) PyBuffer_Release(buffer_.get());
    buffer_.reset();
  }

  bool closed() const { return closed_; }

 private:
  Document(std::unique_ptr<DocumentSource> source, const Limits& limits)
      : source_(std::move(source)), service_(std::make_unique<PictureService>(*source_, limits)) {}

  // The layer table, read once; the service's lock is held.
  ResultCode ListLayers() {
    if (listed_) return ResultCode::kSuccess;
    DocumentHeader header;
    ByteSpan bytes;
    ResultCode code = service_->ReadHeader(header);
    if (code == ResultCode::kSuccess) code = service_->ReadWhole(bytes);
    if (code != ResultCode::kSuccess) return code;
    std::vector<LayerInfo> infos(header.layerCount);
    std::uint32_t count = 0;
    code = ReadLayers(bytes, infos, count);
    infos.resize(std::min<std::size_t>(count, infos.size()));
    if (code != ResultCode::kSuccess) return code;
    infos_ = std::move(infos);
    listed_ = true;
    return code;
  }

  // The header, and the whole document once the picture is known to be
  // within the limits and a layer buffer for it can be had.
  ResultCode WholeFor(DocumentHeader& header, ByteSpan& bytes) {
    PictureChoice choice;
    ResultCode code = service_->Choose(PictureSize{}, choice);  // the pixel limit
    if (code == ResultCode::kSuccess) code = service_->ReadHeader(header);
    if (code != ResultCode::kSuccess) return code;
    std::size_t bufferBytes = 0;
    if (!LayerBufferBytes(header.width, header.height, bufferBytes)) return ResultCode::kOutOfMemory;
    return service_->ReadWhole(bytes);
  }

  // Runs `work` on the service alone, without the GIL; raises its failure
  // unless `quiet` lets "not supported" through to the caller.
  template <typename Work>
  ResultCode Exclusive(Work&& work, bool quiet = false) {
    ResultCode code;
    {
      py::gil_scoped_release nogil;
      std::unique_lock lock(mutex_);
      code = closed_ ? ResultCode::kInvalidArgument : work();
    }
    return Settle(code, quiet);
  }

  // Runs `work` over bytes already read, beside other such work; its code
  // is the caller's to raise.
  template <typename Work>
  ResultCode Shared(Work&& work) {
    ResultCode code;
    {
      py::gil_scoped_release nogil;
      std::shared_lock lock(mutex_);
      code = closed_ ? ResultCode::kInvalidArgument : work();
    }
    CheckOpen();
    return code;
  }

  // Raises for a closed document, and a failed read of a Python stream as
  // the cause of "cannot read file"; else raises `code`'s error unless it is
  // success or, `quiet`, "not supported".
  ResultCode Settle(ResultCode code, bool quiet) {
    CheckOpen();
    if (stream_ != nullptr) {
      if (std::optional<py::error_already_set> failure = stream_->TakeFailure()) {
        py::object cls = py::module_::import("oxlun._errors").attr("FileReadError");
        py::raise_from(*failure, cls.ptr(), ResultText(ResultCode::kFileReadError));
        throw py::error_already_set();
      }
    }
    if (code == ResultCode::kSuccess || (quiet && code == ResultCode::kNotSupported)) return code;
    Raise(code);
  }

  void CheckOpen() const {
    if (closed_) throw py::value_error("the document is closed");
  }

  py::object MakeError(ResultCode code) {
    py::object cls = py::module_::import("oxlun._errors").attr("error_for")(ToInt(code));
    return cls(ResultText(code));
  }

  template <typename Array>
  static PixelRows Rows(Array& array, std::uint32_t width, std::uint32_t height, ChannelOrder order) {
    return PixelRows{array.mutable_data(), static_cast<std::ptrdiff_t>(std::size_t{width} * BytesPerPixel(order)), width,
                     height, order};
  }

  // Memory for pixels; running out is the library's "out of memory".
  static py::array_t<std::uint8_t> Allocate(std::vector<py::ssize_t> shape) {
    try {
      return py::array_t<std::uint8_t>(shape);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_MemoryError) && !e.matches(PyExc_ValueError)) throw;
    }
    Raise(ResultCode::kOutOfMemory);
  }

  std::unique_ptr<DocumentSource> source_;
  std::unique_ptr<PictureService> service_;
  StreamSource* stream_ = nullptr;  // source_, when it is a Python stream
  std::unique_ptr<Py_buffer> buffer_;
  int descriptor_ = -1;
  std::shared_mutex mutex_;
  bool closed_ = false;
  std::vector<LayerInfo> infos_;  // the layer table, once listed
  bool listed_ = false;
};

Limits ToLimits(std::optional<std::uint64_t> maxPixels, std::optional<std::uint64_t> maxDocumentBytes) {
  Limits limits;
  limits.maxPixels = maxPixels.value_or(kNoLimit);
  limits.maxDocumentBytes = maxDocumentBytes.value_or(kNoLimit);
  return limits;
}

}  // namespace
}  // namespace oxlun::python

PYBIND11_MODULE(_oxlun, m) {
  using oxlun::python::Document;
  using oxlun::python::ToLimits;
  using Limit = std::optional<std::uint64_t>;
  m.doc() = "QLN documents through the OXLUN core's in-process face.";

  m.def("result_text", [](int code) { return oxlun::ResultText(static_cast<oxlun::ResultCode>(code)); });
  m.def("is_document", [](const py::bytes& first) {
    const std::string bytes(first);
    return oxlun::IsDocument(oxlun::ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  });
  m.attr("DEFAULT_MAX_PIXELS") = oxlun::DefaultLimits().maxPixels;
  m.attr("DEFAULT_MAX_DOCUMENT_BYTES") = oxlun::DefaultLimits().maxDocumentBytes;

  py::class_<Document>(m, "Document")
      .def_static("from_path", [](const py::bytes& path, Limit pixels, Limit bytes) {
        return Document::FromPath(path, ToLimits(pixels, bytes));
      })
      .def_static("from_descriptor", [](int fd, Limit pixels, Limit bytes) {
        return Document::FromDescriptor(fd, ToLimits(pixels, bytes));
      })
      .def_static("from_buffer", [](const py::object& owner, Limit pixels, Limit bytes) {
        return Document::FromBuffer(owner, ToLimits(pixels, bytes));
      })
      .def_static("from_stream", [](py::object stream, Limit pixels, Limit bytes) {
        return Document::FromStream(std::move(stream), ToLimits(pixels, bytes));
      })
      .def("header", &Document::Header)
      .def("preview_size", &Document::PreviewSize)
      .def("preview", &Document::Preview)
      .def("choose", &Document::Choose)
      .def("layers", [](Document& d) {
        py::list out;
        for (const auto& row : d.Layers()) out.append(py::make_tuple(row.number, row.opacity, row.visible, row.compressedBytes));
        return out;
      })
      .def("composite", &Document::Composite, py::arg("switches"), py::arg("white_first") = false,
           py::arg("channels") = 3)
      .def("layer_pixels", &Document::LayerPixels, py::arg("index"), py::arg("fold_opacity") = false)
      .def("bytes_read", &Document::BytesRead)
      .def("close", &Document::Close)
      .def_property_readonly("closed", &Document::closed);
}

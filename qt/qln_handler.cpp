#include "qt/qln_handler.h"

#include <QBuffer>
#include <QFile>
#include <QLoggingCategory>
#include <algorithm>
#include <cstdint>
#include <new>

#include "document/face.h"
#include "document/result_code.h"
#include "hosts/document_source.h"

namespace oxlun {
namespace {

Q_LOGGING_CATEGORY(qlnLog, "oxlun.qln", QtWarningMsg)

// IsDocument looks at no more than this.
constexpr qint64 kProbeBytes = 8;
// How long a pipe or a socket may keep silent before its document is taken
// as ended.
constexpr int kStallMilliseconds = 30000;

// Every failure as the one line the plugin logs.
bool Fail(ResultCode code, const Limits& limits = {}, QSize size = {}) {
  if (code == ResultCode::kPictureTooLarge) {
    qCWarning(qlnLog, "a picture of %d x %d pixels is more than the limit of %llu pixels",
              size.width(), size.height(), static_cast<unsigned long long>(limits.maxPixels));
  } else if (code == ResultCode::kDocumentTooLarge) {
    qCWarning(qlnLog, "the document is longer than the limit of %llu bytes",
              static_cast<unsigned long long>(limits.maxDocumentBytes));
  } else {
    qCWarning(qlnLog, "%s", ResultText(code));
  }
  return false;
}

// An image of `size` in RGB888, through Qt 6's own allocation so that
// QImageReader::allocationLimit applies.
bool AllocateImage(QSize size, QImage& image) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  return QImageIOHandler::allocateImage(size, QImage::Format_RGB888, &image);
#else
  image = QImage(size, QImage::Format_RGB888);
  return !image.isNull();
#endif
}

// A device read forward from where it stood when handed over. A device that
// can seek is left standing there, as a peek would leave it; a pipe or a
// socket is consumed.
class DeviceSource final : public DocumentSource {
 public:
  explicit DeviceSource(QIODevice& device) : device_(device), start_(device.pos()) {}

  ResultCode Read(std::span<std::uint8_t> out, std::size_t& got) override {
    got = 0;
    char* into = reinterpret_cast<char*>(out.data());
    const auto wanted = static_cast<qint64>(std::min<std::size_t>(out.size(), INT64_MAX));
    if (device_.isSequential()) {
      qint64 n = device_.read(into, wanted);
      // It may have nothing yet, or say -1 once it has ended.
      while (n == 0 && device_.waitForReadyRead(kStallMilliseconds)) n = device_.read(into, wanted);
      got = n > 0 ? static_cast<std::size_t>(n) : 0;
      return ResultCode::kSuccess;
    }
    const qint64 standing = device_.pos();
    if (!device_.seek(start_ + read_)) return ResultCode::kFileReadError;
    const qint64 n = device_.read(into, wanted);
    device_.seek(standing);
    if (n < 0) return ResultCode::kFileReadError;
    read_ += n;
    got = static_cast<std::size_t>(n);
    return ResultCode::kSuccess;
  }

  bool KnownLength(std::uint64_t& length) override {
    if (device_.isSequential()) return false;
    const qint64 size = device_.size();
    length = size > start_ ? static_cast<std::uint64_t>(size - start_) : 0;
    return true;
  }

  // A QBuffer's bytes are in memory already.
  bool WholeDocument(ByteSpan& bytes) override {
    const auto* buffer = qobject_cast<const QBuffer*>(&device_);
    if (buffer == nullptr) return false;
    const QByteArray& data = buffer->data();
    if (start_ < 0 || start_ > data.size()) return false;
    bytes = ByteSpan(reinterpret_cast<const std::uint8_t*>(data.constData()) + start_,
                     static_cast<std::size_t>(data.size() - start_));
    return true;
  }

 private:
  QIODevice& device_;
  const qint64 start_;
  qint64 read_ = 0;
};

// A file on disk is read where it lies, from where its stream stands: a part
// with pread, the whole mapped. A resource (no descriptor), a pipe or a
// device node is read as a stream.
DocumentSource& PickSource(QIODevice& device, FileSource& file, DeviceSource& stream) {
  const auto* qfile = qobject_cast<const QFile*>(&device);
  if (qfile != nullptr && qfile->isReadable() && !qfile->isSequential() && qfile->handle() >= 0 &&
      file.Borrow(static_cast<std::uintptr_t>(qfile->handle()),
                  static_cast<std::uint64_t>(qfile->pos()))) {
    return file;
  }
  return stream;
}

}  // namespace

Limits QtLimits() {
  Limits limits = DefaultLimits();
  bool ok = false;
  const qulonglong bytes = qEnvironmentVariable("OXLUN_QT_MAX_DOCUMENT_BYTES").toULongLong(&ok);
  if (ok && bytes > 0) limits.maxDocumentBytes = bytes;
  return limits;
}

bool ReadPictureSize(PictureService& service, QSize& size) {
  DocumentHeader header;
  if (service.ReadHeader(header) != ResultCode::kSuccess) return false;
  size = QSize(static_cast<int>(header.width), static_cast<int>(header.height));
  return true;
}

bool ReadPicture(PictureService& service, QSize wanted, QImage& image) {
  const Limits& limits = service.limits();
  DocumentHeader header;
  ResultCode code = service.ReadHeader(header);
  if (code != ResultCode::kSuccess) return Fail(code, limits);
  const QSize picture(static_cast<int>(header.width), static_cast<int>(header.height));
  if (picture.isEmpty()) {
    qCWarning(qlnLog, "the picture has no pixels");
    return false;
  }
  if (wanted.isEmpty()) wanted = picture;
  // The size asked for is allocated too, when the picture is scaled to it.
  if (std::uint64_t(wanted.width()) * std::uint64_t(wanted.height()) > limits.maxPixels) {
    return Fail(ResultCode::kPictureTooLarge, limits, wanted);
  }
  PictureChoice choice;
  code = service.Choose(
      PictureSize{static_cast<std::uint32_t>(wanted.width()), static_cast<std::uint32_t>(wanted.height())},
      choice);
  if (code != ResultCode::kSuccess) return Fail(code, limits, picture);

  // The image first, so that an allocation limit refuses before compositing.
  QImage painted;
  if (!AllocateImage(QSize(static_cast<int>(choice.width), static_cast<int>(choice.height)), painted)) {
    service.Release();
    return Fail(ResultCode::kOutOfMemory);
  }
  code = service.Paint(choice, PixelRows{painted.bits(), painted.bytesPerLine(), choice.width,
                                         choice.height, ChannelOrder::kRgb});
  service.Release();
  // A layer that fails leaves the layers below it composited: no image.
  if (code != ResultCode::kSuccess) return Fail(code, limits, picture);

  if (painted.size() != wanted) {
    painted = painted.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Smooth scaling works in 32-bit pixels; hand back what ImageFormat said.
    if (!painted.isNull()) painted = painted.convertToFormat(QImage::Format_RGB888);
    if (painted.isNull()) return Fail(ResultCode::kOutOfMemory);
  }
  image = painted;
  return true;
}

struct QlnHandler::Reading {
  explicit Reading(QIODevice& device)
      : stream(device), service(PickSource(device, file, stream), QtLimits()) {}

  // Declared in the order they are needed: the service reads a source.
  FileSource file;
  DeviceSource stream;
  PictureService service;
  bool sized = false;  // the header is read; a pipe no longer stands at it
  bool done = false;   // the one picture has been asked for
};

QlnHandler::QlnHandler() = default;
QlnHandler::~QlnHandler() = default;

QlnHandler::Reading* QlnHandler::Bind() const {
  QIODevice* current = device();
  if (reading_ == nullptr || bound_ != current) {
    reading_.reset();
    bound_ = current;
    if (current == nullptr || !current->isReadable()) return nullptr;
    reading_.reset(new (std::nothrow) Reading(*current));
  }
  return reading_.get();
}

bool QlnHandler::CanRead(QIODevice* device) {
  if (device == nullptr || !device->isReadable()) return false;
  const QByteArray first = device->peek(kProbeBytes);
  return IsDocument(ByteSpan(reinterpret_cast<const std::uint8_t*>(first.constData()),
                             static_cast<std::size_t>(first.size())));
}

bool QlnHandler::canRead() const {
  const bool bound = reading_ != nullptr && bound_ == device();
  if (bound && reading_->done) return false;
  if (!(bound && reading_->sized) && !CanRead(device())) return false;
  setFormat("qln");
  return true;
}

bool QlnHandler::read(QImage* image) {
  Reading* reading = Bind();
  if (image == nullptr || reading == nullptr) return Fail(ResultCode::kFileReadError);
  // One picture a document; the device has been read past it.
  if (reading->done) return false;
  reading->done = true;
  QImage result;
  if (!ReadPicture(reading->service, scaledSize_, result)) return false;
  *image = result;
  return true;
}

QVariant QlnHandler::option(ImageOption option) const {
  if (option == ScaledSize) return scaledSize_;
  if (option != Size && option != ImageFormat) return {};
  Reading* reading = Bind();
  QSize size;
  if (reading == nullptr || !ReadPictureSize(reading->service, size)) return {};
  reading->sized = true;
  if (option == Size) return size;
  return QImage::Format_RGB888;
}

void QlnHandler::setOption(ImageOption option, const QVariant& value) {
  if (option == ScaledSize) scaledSize_ = value.toSize();
}

bool QlnHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ImageFormat || option == ScaledSize;
}

}  // namespace oxlun

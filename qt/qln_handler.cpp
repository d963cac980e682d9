#include "qt/qln_handler.h"

#include <QLoggingCategory>
#include <cstdint>

#include "document/result_code.h"
#include "hosts/bitmap_rows.h"
#include "hosts/document_bytes.h"
#include "hosts/host_bitmap.h"
#include "hosts/pixel_limit.h"
#include "plugin/exports.h"

namespace oxlun {
namespace {

Q_LOGGING_CATEGORY(qlnLog, "oxlun.qln", QtWarningMsg)

constexpr char kSignature[] = "QUILDOC";
constexpr qint64 kSignatureLength = 7;
// Width and height stand at offsets 12 and 14.
constexpr qint64 kSizeFieldsEnd = 16;
constexpr std::size_t kReadChunk = std::size_t{1} << 20;

// The whole device, in reads of at most kReadChunk bytes.
ResultCode ReadAll(QIODevice& device, DocumentBytes& bytes) {
  for (;;) {
    if (!bytes.Reserve(kReadChunk)) return ResultCode::kOutOfMemory;
    const qint64 got =
        device.read(reinterpret_cast<char*>(bytes.end()), static_cast<qint64>(kReadChunk));
    if (got < 0) return ResultCode::kFileReadError;
    if (got == 0) return ResultCode::kSuccess;
    bytes.Commit(static_cast<std::size_t>(got));
  }
}

bool Fail(ResultCode code) {
  qCWarning(qlnLog, "%s", ResultText(code));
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

// Flips the bottom-up rows into `image`, swapping blue and red.
void CopyRows(const HostBitmap& bitmap, const BitmapShape& shape, QImage& image) {
  CopyRowsTopDown(static_cast<const std::uint8_t*>(bitmap.bits), shape, image.bits(),
                  static_cast<std::size_t>(image.bytesPerLine()), PixelOrder::kRgb);
}

// The stored preview when it is at least as large as `wanted`.
bool TakePreview(const DocumentBytes& bytes, QSize wanted, HostBitmap& bitmap, BitmapShape& shape) {
  if (GetPreview(bytes.chars(), bytes.length(), 1, &bitmap.info, &bitmap.bits, nullptr, 0) == 0 &&
      ReadBitmapShape(bitmap, shape) && shape.width >= static_cast<std::uint32_t>(wanted.width()) &&
      shape.height >= static_cast<std::uint32_t>(wanted.height())) {
    return true;
  }
  bitmap.Release();
  return false;
}

}  // namespace

bool QlnHandler::CanRead(QIODevice* device) {
  return device != nullptr && device->isReadable() &&
         device->peek(kSignatureLength) == QByteArray(kSignature, kSignatureLength);
}

bool QlnHandler::canRead() const {
  if (!CanRead(device())) return false;
  setFormat("qln");
  return true;
}

bool QlnHandler::read(QImage* image) {
  if (device() == nullptr) return Fail(ResultCode::kFileReadError);
  DocumentBytes bytes;
  ResultCode code = ReadAll(*device(), bytes);
  if (code != ResultCode::kSuccess) return Fail(code);
  PictureInfo info;
  code = static_cast<ResultCode>(GetPictureInfo(bytes.chars(), bytes.length(), 1, &info));
  if (code != ResultCode::kSuccess) return Fail(code);
  const QSize picture(info.width, info.height);
  if (picture.isEmpty()) {
    qCWarning(qlnLog, "the picture has no pixels");
    return false;
  }
  const QSize wanted = scaledSize_.isEmpty() ? picture : scaledSize_;

  QImage result;
  HostBitmap bitmap;
  BitmapShape shape;
  const bool smaller = wanted.width() < picture.width() || wanted.height() < picture.height();
  if (smaller && TakePreview(bytes, wanted, bitmap, shape)) {
    if (!AllocateImage(QSize(static_cast<int>(shape.width), static_cast<int>(shape.height)),
                       result)) {
      return Fail(ResultCode::kOutOfMemory);
    }
  } else {
    // Refused before anything is composited: a file of a few bytes can
    // claim 65535 x 65535 pixels, and thumbnailers open whatever they find.
    if (ExceedsPixelLimit(static_cast<std::uint32_t>(picture.width()),
                          static_cast<std::uint32_t>(picture.height()), kDefaultMaxPixels)) {
      qCWarning(qlnLog, "a picture of %d x %d pixels is more than the limit of %llu pixels",
                picture.width(), picture.height(),
                static_cast<unsigned long long>(kDefaultMaxPixels));
      return false;
    }
    // The image first, so that an allocation limit refuses before compositing.
    if (!AllocateImage(picture, result)) return Fail(ResultCode::kOutOfMemory);
    code = static_cast<ResultCode>(
        GetPicture(bytes.chars(), bytes.length(), 1, &bitmap.info, &bitmap.bits, nullptr, 0));
    // A layer that fails leaves the layers below it composited: no image.
    if (code != ResultCode::kSuccess) return Fail(code);
    if (!ReadBitmapShape(bitmap, shape) ||
        shape.width != static_cast<std::uint32_t>(picture.width()) ||
        shape.height != static_cast<std::uint32_t>(picture.height())) {
      return Fail(ResultCode::kCorruptData);
    }
  }
  bytes.Release();
  CopyRows(bitmap, shape, result);
  bitmap.Release();

  if (result.size() != wanted) {
    result = result.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Smooth scaling works in 32-bit pixels; hand back what ImageFormat said.
    if (!result.isNull()) result = result.convertToFormat(QImage::Format_RGB888);
    if (result.isNull()) return Fail(ResultCode::kOutOfMemory);
  }
  *image = result;
  return true;
}

QVariant QlnHandler::option(ImageOption option) const {
  if (option == ScaledSize) return scaledSize_;
  if (option != Size && option != ImageFormat) return {};
  QIODevice* source = device();
  if (source == nullptr || !source->isReadable()) return {};
  const QByteArray head = source->peek(kSizeFieldsEnd);
  PictureInfo info;
  if (GetPictureInfo(head.constData(), head.size(), 1, &info) != 0) return {};
  if (option == Size) return QSize(info.width, info.height);
  return QImage::Format_RGB888;
}

void QlnHandler::setOption(ImageOption option, const QVariant& value) {
  if (option == ScaledSize) scaledSize_ = value.toSize();
}

bool QlnHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ImageFormat || option == ScaledSize;
}

}  // namespace oxlun

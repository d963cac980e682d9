// The Qt handler on random documents: the input is the document, on a QBuffer
// or on a device that can't seek; its last two bytes, which also end the
// document (so that a seed stays whole), choose the scaled size asked for and
// the kind of device and of questions. Size and
// ImageFormat must answer the same before and after read(), and an image
// read must have the size asked for, in RGB888.
#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QSize>
#include <QVariant>
#include <algorithm>
#include <cstring>

#include "document/face.h"
#include "fuzz/fuzz_target.h"
#include "qt/qln_handler.h"

namespace {

// A pipe's way of reading: forward only, a few bytes at a time.
class PipeDevice final : public QIODevice {
 public:
  explicit PipeDevice(const QByteArray& bytes) : bytes_(bytes) { open(QIODevice::ReadOnly); }
  bool isSequential() const override { return true; }

 protected:
  qint64 readData(char* data, qint64 most) override {
    const qint64 n = std::min({most, qint64{61}, qint64{bytes_.size()} - position_});
    if (n <= 0) return -1;
    std::memcpy(data, bytes_.constData() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  const QByteArray& bytes_;
  qint64 position_ = 0;
};

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

bool SetUp() {
  qInstallMessageHandler(Quiet);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  // Documents may claim 65535 x 65535 pixels; the fuzzer explores the
  // reading, not how much memory the machine has. Qt refuses past 16 MiB.
  QImageReader::setAllocationLimit(16);
#endif
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = SetUp();
  (void)ready;
  std::uint8_t wanted = 0;
  std::uint8_t kind = 0;
  if (size >= 2) {
    wanted = data[size - 2];
    kind = data[size - 1];
  }
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
  // Without Qt 6's allocation limit, large claims are left out here instead.
  oxlun::DocumentHeader header;
  if (oxlun::ReadHeader(oxlun::ByteSpan(data, size), header) == oxlun::ResultCode::kSuccess &&
      std::uint64_t{header.width} * header.height > (std::uint64_t{1} << 22)) {
    return 0;
  }
#endif
  // The bytes where they lie, so that a read past them is caught.
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                   static_cast<int>(size));
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  PipeDevice pipe(bytes);
  QIODevice* device = (kind & 1) != 0 ? static_cast<QIODevice*>(&pipe) : &buffer;

  oxlun::QlnHandler handler;
  handler.setDevice(device);
  // Up to 63 x 63: around the small seeds' pictures and previews.
  const QSize scaled((wanted >> 4) * 4 + (kind >> 6), (wanted & 15) * 4 + ((kind >> 4) & 3));
  if ((kind & 2) != 0) handler.setOption(QImageIOHandler::ScaledSize, scaled);
  if ((kind & 4) != 0) handler.canRead();
  QVariant sizeBefore;
  QVariant formatBefore;
  if ((kind & 8) != 0) {
    sizeBefore = handler.option(QImageIOHandler::Size);
    formatBefore = handler.option(QImageIOHandler::ImageFormat);
  }
  QImage image;
  const bool read = handler.read(&image);
  const QVariant sizeAfter = handler.option(QImageIOHandler::Size);
  const QVariant formatAfter = handler.option(QImageIOHandler::ImageFormat);
  if ((kind & 8) != 0 && (sizeAfter != sizeBefore || formatAfter != formatBefore)) __builtin_trap();
  if (read) {
    const QSize expected = (kind & 2) != 0 && !scaled.isEmpty() ? scaled : sizeAfter.toSize();
    if (image.isNull() || image.size() != expected || image.format() != QImage::Format_RGB888 ||
        formatAfter.toInt() != QImage::Format_RGB888) {
      __builtin_trap();
    }
  }
  return 0;
}

// The QImageIOHandler for Quillborn documents, one source for Qt 5 and Qt 6,
// shared by the image-format plugin and the KDE thumbnailer. It reads its
// device through the picture service only as far as the answer needs (a file
// is mapped, a QBuffer's bytes are used where they lie, any other device is
// read forward) and paints the composite or the stored preview straight into
// the QImage it allocated, in RGB888.
//
// A reader that asks for a size no larger than the stored preview, and smaller
// than the picture (thumbnailers do, through QImageReader::setScaledSize),
// gets the preview, smoothly scaled; otherwise the composite of every layer,
// scaled to the size asked for. Failures are logged in the category
// "oxlun.qln", one line each.
#pragma once

#include <QIODevice>
#include <QImage>
#include <QImageIOHandler>
#include <QSize>
#include <QVariant>
#include <memory>

#include "hosts/picture_service.h"

namespace oxlun {

// The service's limits; OXLUN_QT_MAX_DOCUMENT_BYTES, when set, is the longest
// document read, as QT_IMAGEIO_MAXALLOC sets Qt's own allocation limit.
Limits QtLimits();

// The picture's size, from the header; false, and nothing logged, when the
// document doesn't tell it.
bool ReadPictureSize(PictureService& service, QSize& size);

// The picture shown at `wanted` (empty: its own size) into `image`, RGB888;
// one line logged when there is none. The document's memory is given back.
bool ReadPicture(PictureService& service, QSize wanted, QImage& image);

class QlnHandler final : public QImageIOHandler {
 public:
  QlnHandler();
  ~QlnHandler() override;

  // True when the device's next bytes begin a document; nothing is consumed.
  static bool CanRead(QIODevice* device);

  bool canRead() const override;
  bool read(QImage* image) override;
  // Size and ImageFormat come from the header, the same before and after read().
  QVariant option(ImageOption option) const override;
  void setOption(ImageOption option, const QVariant& value) override;
  bool supportsOption(ImageOption option) const override;

 private:
  struct Reading;
  // The reading of the current device, begun where the device stands.
  Reading* Bind() const;

  mutable std::unique_ptr<Reading> reading_;
  mutable QIODevice* bound_ = nullptr;
  QSize scaledSize_;
};

}  // namespace oxlun

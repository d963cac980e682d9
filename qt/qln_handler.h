// The QImageIOHandler for Quillborn documents, one source for Qt 5 and Qt 6,
// shared by the image-format plugin and the KDE thumbnailer. Like every host
// it reads the whole document into memory and asks the library for the
// picture through its exports in memory mode, then turns the bottom-up BGR
// bitmap it gets back into a top-down RGB888 QImage.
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

namespace oxlun {

class QlnHandler final : public QImageIOHandler {
 public:
  // True when the device's next bytes are "QUILDOC"; nothing is consumed.
  static bool CanRead(QIODevice* device);

  bool canRead() const override;
  bool read(QImage* image) override;
  QVariant option(ImageOption option) const override;
  void setOption(ImageOption option, const QVariant& value) override;
  bool supportsOption(ImageOption option) const override;

 private:
  QSize scaledSize_;
};

}  // namespace oxlun

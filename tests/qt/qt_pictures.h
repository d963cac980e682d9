// QImages as the packed RGB pictures the desktop cases compare, and Qt's own
// smooth scaling, which the handler applies to a picture of another size.
#pragma once

#include <QImage>

#include "tests/cases/desktop_cases.h"

namespace oxlun::cases {

inline Picture FromImage(const QImage& image) {
  Picture picture;
  if (image.isNull()) return picture;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  picture.width = rgb.width();
  picture.height = rgb.height();
  for (int y = 0; y < rgb.height(); ++y) {
    const uchar* row = rgb.constScanLine(y);
    picture.rgb.insert(picture.rgb.end(), row, row + rgb.width() * 3);
  }
  return picture;
}

inline Picture QtScaled(const Picture& picture, int width, int height) {
  const QImage source(picture.rgb.data(), picture.width, picture.height, picture.width * 3,
                      QImage::Format_RGB888);
  return FromImage(source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

}  // namespace oxlun::cases

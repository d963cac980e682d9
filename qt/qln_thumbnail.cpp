// The KIO thumbnail plugin for Quillborn documents, which Dolphin and KDE's
// file dialogs use. KDE's stock image thumbnailer reads every image whole
// through QImageReader, compositing a large painting's every layer for a
// thumbnail; this one asks the handler for the thumbnail's size, so that the
// stored preview answers when it is large enough. The composite, with the
// handler's pixel limit, answers otherwise.
#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <QFile>
#include <QImage>
#include <QSize>

#include "qt/qln_handler.h"

class QlnThumbnailCreator final : public KIO::ThumbnailCreator {
  Q_OBJECT

 public:
  QlnThumbnailCreator(QObject* parent, const QVariantList& args)
      : KIO::ThumbnailCreator(parent, args) {}

  KIO::ThumbnailResult create(const KIO::ThumbnailRequest& request) override {
    QFile file(request.url().toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) return KIO::ThumbnailResult::fail();
    oxlun::QlnHandler handler;
    handler.setDevice(&file);
    const QSize picture = handler.option(QImageIOHandler::Size).toSize();
    if (picture.isEmpty()) return KIO::ThumbnailResult::fail();
    // The picture's shape within the size asked for, never enlarged.
    QSize wanted = picture;
    const QSize target = request.targetSize();
    if (!target.isEmpty() &&
        (picture.width() > target.width() || picture.height() > target.height())) {
      wanted = picture.scaled(target, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    }
    handler.setOption(QImageIOHandler::ScaledSize, wanted);
    QImage image;
    if (!handler.read(&image)) return KIO::ThumbnailResult::fail();
    return KIO::ThumbnailResult::pass(image);
  }
};

K_PLUGIN_CLASS_WITH_JSON(QlnThumbnailCreator, "qlnthumbnail.json")

#include "qln_thumbnail.moc"

// The KIO thumbnail plugin for Quillborn documents, which Dolphin and KDE's
// file dialogs use. KDE's stock image thumbnailer reads every image whole
// through QImageReader, compositing a large painting's every layer for a
// thumbnail; this one asks for the thumbnail's size, so that the stored
// preview answers when it is large enough, read from the file's first bytes
// alone. The composite, from the mapped file, answers otherwise.
#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <QFile>
#include <QImage>
#include <QSize>

#include "hosts/document_source.h"
#include "hosts/picture_service.h"
#include "qt/qln_handler.h"

class QlnThumbnailCreator final : public KIO::ThumbnailCreator {
  Q_OBJECT

 public:
  QlnThumbnailCreator(QObject* parent, const QVariantList& args)
      : KIO::ThumbnailCreator(parent, args) {}

  KIO::ThumbnailResult create(const KIO::ThumbnailRequest& request) override {
    const QByteArray path = QFile::encodeName(request.url().toLocalFile());
    oxlun::FileSource file;
    if (path.isEmpty() || !file.Open(path.constData())) return KIO::ThumbnailResult::fail();
    oxlun::PictureService service(file, oxlun::QtLimits());
    // A size the header doesn't tell leaves ReadPicture to say why.
    QSize picture;
    oxlun::ReadPictureSize(service, picture);
    // The picture's shape within the size asked for, never enlarged.
    QSize wanted = picture;
    const QSize target = request.targetSize();
    if (!picture.isEmpty() && !target.isEmpty() &&
        (picture.width() > target.width() || picture.height() > target.height())) {
      wanted = picture.scaled(target, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    }
    QImage image;
    if (!oxlun::ReadPicture(service, wanted, image)) return KIO::ThumbnailResult::fail();
    return KIO::ThumbnailResult::pass(image);
  }
};

K_PLUGIN_CLASS_WITH_JSON(QlnThumbnailCreator, "qlnthumbnail.json")

#include "qln_thumbnail.moc"

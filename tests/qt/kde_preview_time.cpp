// Times one thumbnail through KIO, as Dolphin asks for it: a KIO::PreviewJob
// for FILE at SIZE x SIZE by the thumbnail plugins named (comma-separated),
// with a cache of its own so that nothing comes from an earlier run. Prints
// the thumbnail's size and the milliseconds from the job's start to the
// thumbnail. Not a test: the time of KDE's stock image thumbnailer against
// ours. Needs the MIME type installed (or named in XDG_DATA_DIRS) and, for a
// build's plugins, QT_PLUGIN_PATH; runs headless with QT_QPA_PLATFORM=offscreen.
#include <KFileItem>
#include <KIO/PreviewJob>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kde_preview_time FILE SIZE PLUGIN[,PLUGIN...]\n");
    return 2;
  }
  QTemporaryDir cache;
  if (!cache.isValid()) return 1;
  qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
  QGuiApplication app(argc, argv);
  const int size = std::atoi(argv[2]);
  const QStringList plugins = QString::fromLocal8Bit(argv[3]).split(QLatin1Char(','));
  const KFileItemList items{KFileItem(
      QUrl::fromLocalFile(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath()))};
  QElapsedTimer clock;
  clock.start();
  KIO::PreviewJob* job = KIO::filePreview(items, QSize(size, size), &plugins);
  job->setIgnoreMaximumSize(true);
  int status = 1;
  QObject::connect(job, &KIO::PreviewJob::gotPreview, [&](const KFileItem&, const QPixmap& pixmap) {
    std::printf("%d x %d thumbnail in %lld ms\n", pixmap.width(), pixmap.height(),
                static_cast<long long>(clock.elapsed()));
    status = 0;
  });
  QObject::connect(job, &KIO::PreviewJob::failed, [&](const KFileItem&) {
    std::printf("no thumbnail, after %lld ms\n", static_cast<long long>(clock.elapsed()));
  });
  QObject::connect(job, &KJob::result, &app, [&] { app.exit(status); });
  return app.exec();
}

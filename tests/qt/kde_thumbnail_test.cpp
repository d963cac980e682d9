// The KDE thumbnail plugin as Dolphin meets it: a KIO::PreviewJob, run
// headless, whose "thumbnail" worker loads the build's plugin, with a MIME
// database, a cache and a configuration of the test's own.
#include <gtest/gtest.h>

#include <KFileItem>
#include <KIO/PreviewJob>
#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <KPluginMetaData>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "builder/document_builder.h"
#include "builder/painting.h"
#include "tests/cases/desktop_cases.h"
#include "tests/qt/large_painting.h"
#include "tests/qt/qt_pictures.h"
#include "tests/test_files.h"

namespace {

using oxlun::builder::Bytes;
using oxlun::cases::CharsRead;
using oxlun::cases::Composite;
using oxlun::cases::DamagedDocuments;
using oxlun::cases::FromImage;
using oxlun::cases::LargePainting;
using oxlun::cases::Picture;
using oxlun::cases::QtScaled;
using oxlun::cases::SamePicture;
using oxlun::cases::StoredPreview;

std::unique_ptr<oxlun::testing::TempDir> home;

// The MIME type, the places KIO writes to, the offscreen platform and the
// build's plugins, all named before Qt starts.
bool Prepare() {
  home = std::make_unique<oxlun::testing::TempDir>();
  const std::string dir = home->path();
  const std::filesystem::path packages = dir + "/share/mime/packages";
  std::filesystem::create_directories(packages);
  std::filesystem::copy_file(OXLUN_MIME_ENTRY, packages / "oxlun-qln.xml");
  const char* system = std::getenv("XDG_DATA_DIRS");
  const std::string dataDirs =
      dir +
      "/share:" + (system != nullptr && *system != '\0' ? system : "/usr/local/share:/usr/share");
  setenv("XDG_DATA_DIRS", dataDirs.c_str(), 1);
  const int status = QProcess::execute(QStringLiteral(OXLUN_UPDATE_MIME_DATABASE),
                                       QStringList{QString::fromStdString(dir + "/share/mime")});
  if (status != 0) return false;
  for (const char* name :
       {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
    const std::string path = dir + "/" + name;
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    setenv(name, path.c_str(), 1);
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // First in the search, before any copy installed on this machine.
  setenv("QT_PLUGIN_PATH", OXLUN_QT_PLUGIN_ROOT, 1);
  return true;
}

struct Thumbnail {
  bool made = false;
  bool failed = false;
  Picture picture;
};

// Asks KIO for a thumbnail of `path` by our plugin alone.
Thumbnail Preview(const std::string& path, int size) {
  const QStringList plugins{QStringLiteral("qlnthumbnail")};
  KFileItemList items{KFileItem(QUrl::fromLocalFile(QString::fromStdString(path)))};
  KIO::PreviewJob* job = KIO::filePreview(items, QSize(size, size), &plugins);
  job->setIgnoreMaximumSize(true);
  Thumbnail thumbnail;
  QObject::connect(job, &KIO::PreviewJob::gotPreview,
                   [&thumbnail](const KFileItem&, const QPixmap& pixmap) {
                     thumbnail.made = true;
                     thumbnail.picture = FromImage(pixmap.toImage());
                   });
  QObject::connect(job, &KIO::PreviewJob::failed,
                   [&thumbnail](const KFileItem&) { thumbnail.failed = true; });
  QEventLoop loop;
  QObject::connect(job, &KJob::result, &loop, &QEventLoop::quit);
  loop.exec();
  return thumbnail;
}

// 400 x 250 with a 128 x 80 preview of noise, so that a thumbnail made from
// the preview can't pass for one made from the layers.
Bytes NoisyPreviewPainting() {
  const oxlun::builder::PaintingOptions options{
      .width = 400, .height = 250, .layers = 3, .previewMax = 128};
  oxlun::builder::DocumentSpec spec = oxlun::builder::MakePainting(options);
  spec.previewPixels = oxlun::builder::NoiseBytes(spec.previewPixels.size(), 7);
  return oxlun::builder::BuildDocument(spec);
}

TEST(KdeThumbnail, ThePreviewAnswersWhenItIsLargeEnough) {
  const Bytes document = NoisyPreviewPainting();
  const Picture preview = StoredPreview(document);
  ASSERT_EQ(preview.width, 128);
  ASSERT_EQ(preview.height, 80);
  const std::string path = home->Write("painting.qln", document);
  struct Request {
    const char* name;
    int size;
    Picture expected;
  };
  const Request requests[] = {
      {"the preview's width", 128, preview},
      {"smaller than the preview", 64, QtScaled(preview, 64, 40)},
      {"larger than the preview", 256, QtScaled(Composite(document), 256, 160)},
  };
  for (const Request& r : requests) {
    SCOPED_TRACE(r.name);
    // A name of its own each time, never a cached thumbnail.
    const std::string copy =
        home->Write(std::string("painting-") + std::to_string(r.size) + ".qln", document);
    Thumbnail thumbnail = Preview(copy, r.size);
    ASSERT_TRUE(thumbnail.made);
    EXPECT_TRUE(SamePicture(thumbnail.picture, r.expected));
  }
}

TEST(KdeThumbnail, DamagedDocumentsGetNone) {
  int n = 0;
  for (const auto& c : DamagedDocuments()) {
    SCOPED_TRACE(c.name);
    Thumbnail thumbnail =
        Preview(home->Write("damaged-" + std::to_string(n++) + ".qln", c.document), 128);
    EXPECT_FALSE(thumbnail.made);
    EXPECT_TRUE(thumbnail.failed);
  }
}

// The thumbnailer in this process, loaded as the thumbnail worker loads it,
// so that what it reads can be counted: a thumbnail that the preview answers
// reads the file's head alone, and the composite maps the file, not reading it.
TEST(KdeThumbnail, ReadsOnlyTheHeadForThePreviewAndMapsTheFileForTheComposite) {
  KPluginFactory::Result<KIO::ThumbnailCreator> loaded =
      KPluginFactory::instantiatePlugin<KIO::ThumbnailCreator>(
          KPluginMetaData(QStringLiteral(OXLUN_THUMBNAILER)));
  ASSERT_NE(loaded.plugin, nullptr) << qPrintable(loaded.errorString);
  const std::unique_ptr<KIO::ThumbnailCreator> creator(loaded.plugin);
  const Bytes document = LargePainting(128);
  ASSERT_GT(document.size(), std::size_t{1} << 20);
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(home->Write("large.qln", document)));
  struct Request {
    const char* name;
    int size;
    Picture expected;
    std::uint64_t most;  // bytes read
  } requests[] = {
      {"the preview", 128, StoredPreview(document), 96 << 10},
      {"the composite", 512, Composite(document), 64 << 10},
  };
  for (const Request& r : requests) {
    SCOPED_TRACE(r.name);
    const std::uint64_t before = CharsRead();
    const KIO::ThumbnailResult result = creator->create(KIO::ThumbnailRequest(
        url, QSize(r.size, r.size), QStringLiteral("image/x-quillborn-qln"), 1.0, 0));
    const std::uint64_t chars = CharsRead() - before;
    ASSERT_TRUE(result.isValid());
    EXPECT_TRUE(SamePicture(FromImage(result.image()), r.expected));
    EXPECT_LT(chars, r.most);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!Prepare()) {
    std::fprintf(stderr, "the MIME database could not be made\n");
    return 1;
  }
  QGuiApplication app(argc, argv);
  // A thumbnailer KIO can't find would make every test fail one by one, and
  // one installed on this machine would stand in for the build's: say so
  // once, and fail the run.
  QString found;
  for (const KPluginMetaData& plugin : KIO::PreviewJob::availableThumbnailerPlugins()) {
    if (plugin.pluginId() == QLatin1String("qlnthumbnail")) found = plugin.fileName();
  }
  if (QFileInfo(found).canonicalFilePath() !=
      QFileInfo(QStringLiteral(OXLUN_THUMBNAILER)).canonicalFilePath()) {
    std::fprintf(stderr, "KIO finds the thumbnail plugin qlnthumbnail at \"%s\", not the build's\n",
                 qPrintable(found));
    return 1;
  }
  const int status = RUN_ALL_TESTS();
  home.reset();
  return status;
}

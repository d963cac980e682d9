// The Qt image-format plugin as Qt programs meet it: through QImageReader,
// with the build's plugin folder the only one Qt searches. Built once for
// each Qt major version.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QPluginLoader>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "builder/document_builder.h"
#include "plugin/exports.h"
#include "tests/cases/desktop_cases.h"
#include "tests/qt/qt_pictures.h"
#include "tests/qt/qt_reader.h"
#include "tests/test_files.h"

namespace {

using oxlun::builder::Bytes;
using oxlun::cases::Composite;
using oxlun::cases::DamagedCase;
using oxlun::cases::DamagedDocuments;
using oxlun::cases::FromImage;
using oxlun::cases::DesktopDocuments;
using oxlun::cases::DocumentCase;
using oxlun::cases::NoisyPreviewSpec;
using oxlun::cases::Painting;
using oxlun::cases::PluginLog;
using oxlun::cases::Picture;
using oxlun::cases::QtScaled;
using oxlun::cases::Read;
using oxlun::cases::ReadResult;
using oxlun::cases::SamePicture;
using oxlun::cases::SizeRequest;
using oxlun::cases::SizeRequests;
using oxlun::cases::StoredPreview;
using oxlun::cases::ToQt;
using oxlun::cases::WithoutPreview;

// Qt must load the plugin from the build; gtest would report the tests as
// skipped, which ctest counts as a pass, so a plugin Qt can't load ends the run.
class PluginEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    QPluginLoader loader(QStringLiteral(OXLUN_QT_PLUGIN));
    if (!loader.load()) {
      std::fprintf(stderr, "Qt cannot load the plugin: %s\n", qPrintable(loader.errorString()));
      std::exit(1);
    }
    if (!QImageReader::supportedImageFormats().contains("qln")) {
      std::fprintf(stderr, "Qt loads the plugin but does not list the format qln\n");
      std::exit(1);
    }
  }
};

bool HasPreview(const Bytes& document) {
  OxlunHandle info = nullptr;
  OxlunHandle bits = nullptr;
  const bool stored = GetPreview(reinterpret_cast<const char*>(document.data()),
                                 static_cast<OxlunLength>(document.size()), 1, &info, &bits,
                                 nullptr, 0) == 0;
  std::free(info);
  std::free(bits);
  return stored;
}

// `format` empty: the reader finds the format from the bytes.
ReadResult ReadBuffer(const Bytes& document, QSize scaled = {}, const char* format = "") {
  QByteArray bytes = ToQt(document);
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer, format);
  if (scaled.isValid()) reader.setScaledSize(scaled);
  return Read(reader);
}

ReadResult ReadFile(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  return Read(reader);
}

TEST(QlnPlugin, ListsTheFormatAndItsMimeType) {
  EXPECT_TRUE(QImageReader::supportedImageFormats().contains("qln"));
  EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-quillborn-qln"));
  EXPECT_EQ(QImageReader::imageFormatsForMimeType("image/x-quillborn-qln"),
            QList<QByteArray>{"qln"});
}

// The reader finds the format from the first bytes and leaves them unread.
TEST(QlnPlugin, RecognisesTheSignatureWithoutConsumingIt) {
  struct Probe {
    const char* name;
    Bytes data;
    bool ours;
  };
  Bytes anyByte7 = Painting(4, 4, 1, 2, 1);
  anyByte7[7] = 0x7F;
  Bytes halfSignature = anyByte7;
  halfSignature[4] = 'X';
  const Probe probes[] = {
      {"a document", Painting(4, 4, 1, 2, 1), true},
      {"any byte 7", anyByte7, true},
      {"half the signature", halfSignature, false},
      {"the signature alone", Bytes{'Q', 'U', 'I', 'L', 'D', 'O', 'C'}, true},
      {"six bytes of it", Bytes{'Q', 'U', 'I', 'L', 'D', 'O'}, false},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.name);
    QByteArray bytes = ToQt(p.data);
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.canRead(), p.ours);
    EXPECT_EQ(reader.format() == "qln", p.ours);
    EXPECT_EQ(buffer.pos(), 0);
  }
}

// Size and format come from the header: a document whose only layer is
// damaged still tells them, and reads the same afterwards.
TEST(QlnPlugin, SizeAndFormatBeforeReading) {
  const DamagedCase damaged = DamagedDocuments().front();
  struct Header {
    const char* name;
    Bytes document;
    QSize size;
  };
  const Header headers[] = {
      {"painting", Painting(97, 61, 3, 32, 7), QSize(97, 61)},
      {damaged.name, damaged.document, QSize(8, 8)},
      {"too many pixels", DamagedDocuments().back().document, QSize(65535, 65535)},
  };
  for (const Header& h : headers) {
    SCOPED_TRACE(h.name);
    QByteArray bytes = ToQt(h.document);
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "qln");
    EXPECT_EQ(reader.size(), h.size);
    EXPECT_EQ(reader.imageFormat(), QImage::Format_RGB888);
    EXPECT_EQ(buffer.pos(), 0);
  }
  const Bytes painting = headers[0].document;
  QByteArray bytes = ToQt(painting);
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer);
  ASSERT_EQ(reader.size(), QSize(97, 61));
  EXPECT_TRUE(SamePicture(FromImage(reader.read()), Composite(painting)));
}

TEST(QlnPlugin, ReadsGiveTheComposite) {
  oxlun::testing::TempDir dir;
  for (const DocumentCase& c : DesktopDocuments()) {
    SCOPED_TRACE(c.name);
    const Picture expected = Composite(c.document);
    for (const char* format : {"", "qln"}) {
      ReadResult read = ReadBuffer(c.document, {}, format);
      EXPECT_TRUE(read.log.empty()) << read.log.front();
      EXPECT_TRUE(SamePicture(read.picture, expected)) << "format \"" << format << '"';
    }
    // By the extension, and by the content behind a name that says nothing.
    for (const char* name : {"document.qln", "document.bin"}) {
      EXPECT_TRUE(SamePicture(ReadFile(dir.Write(name, c.document)).picture, expected)) << name;
    }
  }
}

TEST(QlnPlugin, ScaledReadsUseThePreviewWhenItIsLargeEnough) {
  for (const SizeRequest& r : SizeRequests(QtScaled)) {
    SCOPED_TRACE(r.name);
    ReadResult read = ReadBuffer(r.document, QSize(r.width, r.height));
    EXPECT_TRUE(SamePicture(read.picture, r.expected));
  }
}

TEST(QlnPlugin, DamagedDocumentsGiveNoImage) {
  oxlun::testing::TempDir dir;
  for (const DamagedCase& c : DamagedDocuments()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> expected{c.message};
    ReadResult fromBuffer = ReadBuffer(c.document);
    EXPECT_EQ(fromBuffer.picture.width, 0);
    EXPECT_EQ(fromBuffer.error, QImageReader::InvalidDataError);
    EXPECT_EQ(fromBuffer.log, expected);
    ReadResult fromFile = ReadFile(dir.Write("damaged.qln", c.document));
    EXPECT_EQ(fromFile.picture.width, 0);
    EXPECT_EQ(fromFile.error, QImageReader::InvalidDataError);
    EXPECT_EQ(fromFile.log, expected);
    // A thumbnail is the stored preview where that survives, else nothing.
    const Picture thumbnail = ReadBuffer(c.document, QSize(4, 4)).picture;
    if (HasPreview(c.document)) {
      EXPECT_TRUE(SamePicture(thumbnail, QtScaled(StoredPreview(c.document), 4, 4)));
    } else {
      EXPECT_EQ(thumbnail.width, 0);
    }
  }
}

// Cut anywhere, a document gives no image; the library's answer for the
// layers before the cut is not passed off as the picture.
TEST(QlnPlugin, TruncatedDocumentsGiveNoImage) {
  const Bytes document = Painting(9, 7, 3, 4, 11);
  for (std::size_t length = 0; length < document.size(); ++length) {
    SCOPED_TRACE(length);
    const Bytes cut(document.begin(), document.begin() + static_cast<std::ptrdiff_t>(length));
    ReadResult read = ReadBuffer(cut, {}, "qln");
    ASSERT_EQ(read.picture.width, 0);
    ASSERT_EQ(read.log.size(), 1u);
  }
  EXPECT_TRUE(SamePicture(ReadBuffer(document).picture, Composite(document)));
}

TEST(QlnPlugin, OtherDataIsNotAQlnDocument) {
  Bytes other = oxlun::builder::NoiseBytes(300, 4);
  EXPECT_EQ(ReadBuffer(other).error, QImageReader::UnsupportedFormatError);
  ReadResult forced = ReadBuffer(other, {}, "qln");
  EXPECT_EQ(forced.picture.width, 0);
  EXPECT_EQ(forced.error, QImageReader::InvalidDataError);
  EXPECT_EQ(forced.log, std::vector<std::string>{"not a QLN document"});
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// The image comes from Qt's own allocation, so the program's allocation limit
// refuses a picture too large for it; a thumbnail from the preview still fits.
TEST(QlnPlugin, AllocationLimitApplies) {
  const Bytes document = Painting(600, 600, 2, 64, 12);  // 1.08 MB of RGB888
  const int limit = QImageReader::allocationLimit();
  QImageReader::setAllocationLimit(1);
  ReadResult full = ReadBuffer(document);
  ReadResult thumbnail = ReadBuffer(document, QSize(64, 64));
  QImageReader::setAllocationLimit(limit);
  EXPECT_EQ(full.picture.width, 0);
  EXPECT_EQ(full.log, std::vector<std::string>{"out of memory"});
  EXPECT_TRUE(SamePicture(thumbnail.picture, StoredPreview(document)));
}
#endif

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Only the build's plugins: never one installed on this machine.
  qputenv("QT_PLUGIN_PATH", OXLUN_QT_PLUGIN_ROOT);
  QCoreApplication::setLibraryPaths(QStringList{QStringLiteral(OXLUN_QT_PLUGIN_ROOT)});
  QCoreApplication app(argc, argv);
  PluginLog::Install();
  ::testing::AddGlobalTestEnvironment(new PluginEnvironment);
  return RUN_ALL_TESTS();
}

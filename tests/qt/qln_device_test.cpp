// The handler on every kind of device a Qt program hands QImageReader: bytes
// in memory, a file (mapped), a named pipe, a process's output, a device of
// the program's own that hands out a few bytes at a time, a resource; the
// options before and after reading; the limit on a document's length; and
// how much of a file a picture and a thumbnail read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QImageReader>
#include <QPluginLoader>
#include <QProcess>
#include <QResource>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "builder/document_builder.h"
#include "tests/cases/desktop_cases.h"
#include "tests/qt/large_painting.h"
#include "tests/qt/qt_pictures.h"
#include "tests/qt/qt_reader.h"
#include "tests/test_files.h"

namespace {

using oxlun::builder::Bytes;
using oxlun::cases::CharsRead;
using oxlun::cases::Composite;
using oxlun::cases::LargePainting;
using oxlun::cases::Painting;
using oxlun::cases::Picture;
using oxlun::cases::PluginLog;
using oxlun::cases::QtScaled;
using oxlun::cases::Read;
using oxlun::cases::ReadResult;
using oxlun::cases::SamePicture;
using oxlun::cases::StoredPreview;
using oxlun::cases::ToQt;
using oxlun::testing::TempDir;

// A device of a program's own that can't seek: it hands out at most `chunk`
// bytes a read, -1 once it has ended (as a closed pipe does), and counts
// what it handed out.
class TrickleDevice final : public QIODevice {
 public:
  TrickleDevice(QByteArray bytes, qint64 chunk) : bytes_(std::move(bytes)), chunk_(chunk) {
    open(QIODevice::ReadOnly);
  }
  bool isSequential() const override { return true; }
  qint64 handedOut() const { return position_; }

 protected:
  qint64 readData(char* data, qint64 most) override {
    const qint64 n = std::min({most, chunk_, qint64{bytes_.size()} - position_});
    if (n <= 0) return position_ == bytes_.size() ? -1 : 0;
    std::memcpy(data, bytes_.constData() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray bytes_;
  qint64 chunk_;
  qint64 position_ = 0;
};

// More than a page of other bytes before a document, where a device may stand past them.
constexpr std::size_t kJunk = 5000;

Bytes AfterJunk(const Bytes& document) {
  Bytes bytes(kJunk + document.size(), 'j');
  std::copy(document.begin(), document.end(), bytes.begin() + kJunk);
  return bytes;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The document as a resource compiled into an .rcc file by Qt's rcc and
// registered under :/oxlun, for as long as the object lives.
class Resource {
 public:
  Resource(const Bytes& document, const TempDir& dir) {
    dir.Write("painting.qln", document);
    const std::string qrc = dir.path() + "/painting.qrc";
    std::ofstream(qrc) << "<RCC><qresource prefix=\"/oxlun\"><file>painting.qln</file>"
                          "</qresource></RCC>\n";
    file_ = Q(dir.path() + "/painting.rcc");
    const int status =
        QProcess::execute(QStringLiteral(OXLUN_RCC), {QStringLiteral("-binary"), Q(qrc),
                                                      QStringLiteral("-o"), file_});
    registered_ = status == 0 && QResource::registerResource(file_);
  }
  ~Resource() {
    if (registered_) QResource::unregisterResource(file_);
  }
  bool registered() const { return registered_; }

 private:
  QString file_;
  bool registered_ = false;
};

// A device opened on a document, with whatever feeds it.
struct Opened {
  std::unique_ptr<QProcess> feeder;  // writes the named pipe
  std::unique_ptr<Resource> resource;
  std::unique_ptr<QIODevice> device;  // closed first
};

struct DeviceKind {
  const char* name;
  Opened (*open)(const Bytes& document, const TempDir& dir);
};

std::unique_ptr<QIODevice> OpenFile(const QString& path, qint64 start = 0) {
  auto file = std::make_unique<QFile>(path);
  if (!file->open(QIODevice::ReadOnly) || (start != 0 && !file->seek(start))) return nullptr;
  return file;
}

std::unique_ptr<QIODevice> OpenBuffer(const Bytes& bytes, qint64 start = 0) {
  auto buffer = std::make_unique<QBuffer>();
  buffer->setData(ToQt(bytes));
  if (!buffer->open(QIODevice::ReadOnly) || (start != 0 && !buffer->seek(start))) return nullptr;
  return buffer;
}

const std::vector<DeviceKind>& DeviceKinds() {
  static const std::vector<DeviceKind> kinds = {
      {"a QBuffer", [](const Bytes& d, const TempDir&) { return Opened{{}, {}, OpenBuffer(d)}; }},
      {"a QBuffer standing past other bytes",
       [](const Bytes& d, const TempDir&) {
         return Opened{{}, {}, OpenBuffer(AfterJunk(d), kJunk)};
       }},
      {"a file",
       [](const Bytes& d, const TempDir& dir) {
         return Opened{{}, {}, OpenFile(Q(dir.Write("painting.qln", d)))};
       }},
      {"a file standing past other bytes",
       [](const Bytes& d, const TempDir& dir) {
         return Opened{{}, {}, OpenFile(Q(dir.Write("after-junk.bin", AfterJunk(d))), kJunk)};
       }},
      {"a device that can't seek, seven bytes a read",
       [](const Bytes& d, const TempDir&) {
         return Opened{{}, {}, std::make_unique<TrickleDevice>(ToQt(d), 7)};
       }},
      {"a process's output",
       [](const Bytes& d, const TempDir& dir) {
         auto process = std::make_unique<QProcess>();
         process->start(QStringLiteral("cat"), {Q(dir.Write("painting.qln", d))});
         if (!process->waitForStarted()) process.reset();
         return Opened{{}, {}, std::move(process)};
       }},
      {"a named pipe through a QFile",
       [](const Bytes& d, const TempDir& dir) {
         const std::string pipe = dir.path() + "/pipe.qln";
         Opened opened;
         if (mkfifo(pipe.c_str(), 0600) != 0) return opened;
         opened.feeder = std::make_unique<QProcess>();
         opened.feeder->start(QStringLiteral("sh"),
                              {QStringLiteral("-c"), QStringLiteral("exec cat \"$0\" > \"$1\""),
                               Q(dir.Write("painting.qln", d)), Q(pipe)});
         if (opened.feeder->waitForStarted()) opened.device = OpenFile(Q(pipe));
         return opened;
       }},
      {"a resource",
       [](const Bytes& d, const TempDir& dir) {
         Opened opened;
         opened.resource = std::make_unique<Resource>(d, dir);
         if (opened.resource->registered()) {
           opened.device = OpenFile(QStringLiteral(":/oxlun/painting.qln"));
         }
         return opened;
       }},
  };
  return kinds;
}

// Each device gives the picture, and the reader's size and format hold
// whether they are asked before reading or only after. A device that can seek
// is left where it stood.
TEST(QlnDevices, EveryDeviceGivesThePictureWithTheSameOptionsBeforeAndAfter) {
  const Bytes document = Painting(97, 61, 5, 32, 3);
  const Picture composite = Composite(document);
  const Picture thumbnail = QtScaled(StoredPreview(document), 16, 10);
  for (const DeviceKind& kind : DeviceKinds()) {
    for (const bool scaled : {false, true}) {
      for (const bool askFirst : {true, false}) {
        SCOPED_TRACE(std::string(kind.name) + (scaled ? ", a thumbnail" : ", the picture") +
                     (askFirst ? ", options asked first" : ", options asked after"));
        TempDir dir;
        Opened opened = kind.open(document, dir);
        ASSERT_TRUE(opened.device != nullptr && opened.device->isReadable());
        const qint64 start = opened.device->pos();
        QImageReader reader(opened.device.get(), "qln");
        if (scaled) reader.setScaledSize(QSize(16, 10));
        if (askFirst) {
          EXPECT_EQ(reader.size(), QSize(97, 61));
          EXPECT_EQ(reader.imageFormat(), QImage::Format_RGB888);
          // The header read from a pipe is not lost to the next question.
          EXPECT_TRUE(reader.canRead());
        }
        const ReadResult read = Read(reader);
        EXPECT_TRUE(read.log.empty()) << read.log.front();
        EXPECT_TRUE(SamePicture(read.picture, scaled ? thumbnail : composite));
        EXPECT_EQ(reader.size(), QSize(97, 61));
        EXPECT_EQ(reader.imageFormat(), QImage::Format_RGB888);
        if (!opened.device->isSequential()) EXPECT_EQ(opened.device->pos(), start);
      }
    }
  }
}

// No device, one that can't be read, and one that was never opened: no
// image and no crash, through QImageReader and through the handler itself.
TEST(QlnDevices, NoReadableDeviceGivesNoImage) {
  QImageReader reader(static_cast<QIODevice*>(nullptr), "qln");
  EXPECT_FALSE(reader.canRead());
  EXPECT_FALSE(reader.size().isValid());
  const ReadResult read = Read(reader);
  EXPECT_EQ(read.picture.width, 0);
  EXPECT_EQ(read.error, QImageReader::DeviceError);

  QPluginLoader loader(QStringLiteral(OXLUN_QT_PLUGIN));
  auto* plugin = qobject_cast<QImageIOPlugin*>(loader.instance());
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->capabilities(nullptr, QByteArray()), QImageIOPlugin::Capabilities());
  QBuffer writeOnly;
  ASSERT_TRUE(writeOnly.open(QIODevice::WriteOnly));
  QBuffer closed;
  for (QIODevice* device : {static_cast<QIODevice*>(nullptr), static_cast<QIODevice*>(&writeOnly),
                            static_cast<QIODevice*>(&closed)}) {
    SCOPED_TRACE(device == nullptr ? "none" : device->isOpen() ? "write-only" : "closed");
    std::unique_ptr<QImageIOHandler> handler(plugin->create(device, "qln"));
    ASSERT_NE(handler, nullptr);
    EXPECT_FALSE(handler->canRead());
    EXPECT_FALSE(handler->option(QImageIOHandler::Size).isValid());
    EXPECT_FALSE(handler->option(QImageIOHandler::ImageFormat).isValid());
    PluginLog::Take();
    QImage image;
    EXPECT_FALSE(handler->read(&image));
    EXPECT_TRUE(image.isNull());
    EXPECT_EQ(PluginLog::Take(), std::vector<std::string>{"cannot read file"});
  }
}

// The longest document read, lowered for the test's process only.
class DocumentLimit {
 public:
  explicit DocumentLimit(std::size_t bytes) {
    qputenv("OXLUN_QT_MAX_DOCUMENT_BYTES", QByteArray::number(static_cast<qulonglong>(bytes)));
  }
  ~DocumentLimit() { qunsetenv("OXLUN_QT_MAX_DOCUMENT_BYTES"); }
};

// Past the limit on any device, the picture is refused with the limit named;
// a document of exactly the limit reads.
TEST(QlnDevices, ADocumentLongerThanTheLimitIsRefused) {
  const Bytes document = Painting(40, 30, 3, 16, 9);
  const Picture composite = Composite(document);
  for (const DeviceKind& kind : DeviceKinds()) {
    for (const std::size_t limit : {document.size() - 1, document.size()}) {
      SCOPED_TRACE(std::string(kind.name) + ", a limit of " + std::to_string(limit));
      const DocumentLimit lowered(limit);
      TempDir dir;
      Opened opened = kind.open(document, dir);
      ASSERT_TRUE(opened.device != nullptr);
      QImageReader reader(opened.device.get(), "qln");
      const ReadResult read = Read(reader);
      if (limit >= document.size()) {
        EXPECT_TRUE(SamePicture(read.picture, composite));
        continue;
      }
      EXPECT_EQ(read.picture.width, 0);
      EXPECT_EQ(read.error, QImageReader::InvalidDataError);
      EXPECT_EQ(read.log, std::vector<std::string>{"the document is longer than the limit of " +
                                                   std::to_string(limit) + " bytes"});
    }
  }
}

// A file is mapped, not read into memory: the composite reads little more than
// Qt's own look at the file, and a thumbnail the preview answers reads its
// head. A device that can't be mapped is read only as far as the thumbnail needs.
TEST(QlnDevices, AFileIsMappedAndAThumbnailReadsOnlyTheHead) {
  const Bytes document = LargePainting(32);
  ASSERT_GT(document.size(), std::size_t{1} << 20);
  TempDir dir;
  const QString path = Q(dir.Write("large.qln", document));
  const Picture thumbnail = QtScaled(StoredPreview(document), 16, 16);
  struct Request {
    const char* name;
    QSize scaled;
    Picture expected;
    std::uint64_t most;  // bytes read
  } requests[] = {
      {"the composite", {}, Composite(document), 128 << 10},
      {"a thumbnail from the preview", {16, 16}, thumbnail, 64 << 10},
  };
  for (const Request& r : requests) {
    SCOPED_TRACE(r.name);
    QImageReader reader(path);
    if (r.scaled.isValid()) reader.setScaledSize(r.scaled);
    const std::uint64_t before = CharsRead();
    const ReadResult read = Read(reader);
    const std::uint64_t chars = CharsRead() - before;
    EXPECT_TRUE(SamePicture(read.picture, r.expected));
    EXPECT_LT(chars, r.most);
  }
  TrickleDevice stream(ToQt(document), 1 << 20);
  QImageReader reader(&stream, "qln");
  reader.setScaledSize(QSize(16, 16));
  EXPECT_TRUE(SamePicture(Read(reader).picture, thumbnail));
  EXPECT_LT(stream.handedOut(), 64 << 10);
}

}  // namespace

// Reading through QImageReader as a Qt program does, with what the plugin
// logged in its own category on the way.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <string>
#include <vector>

#include "builder/document_builder.h"
#include "tests/cases/desktop_cases.h"
#include "tests/qt/qt_pictures.h"

namespace oxlun::cases {

// What the plugin logged in its own category since the last Take().
class PluginLog {
 public:
  static void Install() { qInstallMessageHandler(&PluginLog::Handle); }
  static std::vector<std::string> Take() {
    std::vector<std::string> lines;
    lines.swap(Lines());
    return lines;
  }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (context.category != nullptr && std::string(context.category) == "oxlun.qln") {
      Lines().push_back(message.toStdString());
    }
  }
};

inline QByteArray ToQt(const builder::Bytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

struct ReadResult {
  Picture picture;
  QImageReader::ImageReaderError error = QImageReader::UnknownError;
  std::vector<std::string> log;
};

inline ReadResult Read(QImageReader& reader) {
  PluginLog::Take();
  ReadResult result;
  const QImage image = reader.read();
  if (!image.isNull()) EXPECT_EQ(image.format(), QImage::Format_RGB888);
  result.picture = FromImage(image);
  if (image.isNull()) result.error = reader.error();
  result.log = PluginLog::Take();
  return result;
}

}  // namespace oxlun::cases

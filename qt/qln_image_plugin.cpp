// The Qt image-format plugin for Quillborn documents, the key "qln", built
// for Qt 5 and Qt 6 from this one source.
#include <QImageIOPlugin>
#include <new>

#include "qt/qln_handler.h"

class QlnPlugin final : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "qln.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
    if (format == "qln") return CanRead;
    if (!format.isEmpty()) return {};
    return oxlun::QlnHandler::CanRead(device) ? CanRead : Capabilities();
  }

  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
    auto* handler = new (std::nothrow) oxlun::QlnHandler;
    if (handler == nullptr) return nullptr;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("qln") : format);
    return handler;
  }
};

#include "qln_image_plugin.moc"

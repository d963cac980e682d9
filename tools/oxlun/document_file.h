// A document named on the command line, read through the picture service:
// its first bytes for the size, the preview's for the preview, the whole
// file mapped for the composite and the layers.
#pragma once

#include <optional>
#include <string>

#include "hosts/document_source.h"
#include "hosts/picture_service.h"

namespace oxlun::tool {

class DocumentFile {
 public:
  DocumentFile() = default;
  DocumentFile(const DocumentFile&) = delete;
  DocumentFile& operator=(const DocumentFile&) = delete;

  // kFileReadError when the file can't be opened, or is too small to be
  // read as a viewer's plug-in reads a file by name.
  ResultCode Open(const std::string& path, const Limits& limits);
  // Valid after a successful Open, until Close.
  PictureService& service() { return *service_; }
  // Unmaps and closes the file.
  void Close() {
    service_.reset();
    source_.reset();
  }

 private:
  // Declared in acquisition order: the service goes before its source.
  std::optional<FileSource> source_;
  std::optional<PictureService> service_;
};

}  // namespace oxlun::tool

// Files a host may hand over by name, most of them ones that fail somewhere,
// with what each entry point must answer. The native tests and the Wine host
// call them over and over and count what the process holds afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/document_builder.h"
#include "builder/painting.h"
#include "tests/cases/picture_info_cases.h"

namespace oxlun::cases {

struct FileCase {
  enum class Kind { kFile, kMissing, kDirectory };
  std::string name;
  Kind kind;
  builder::Bytes bytes;  // the file's contents (kFile only)
  std::int32_t info;     // GetPictureInfo
  std::int32_t picture;  // GetPicture; handles may come with a failure too
  std::int32_t preview;  // GetPreview
  std::int32_t probe;    // IsSupported on the file opened for reading
};

inline builder::DocumentSpec SmallPainting() {
  const builder::PaintingOptions options{.width = 48, .height = 32, .layers = 3, .previewMax = 16};
  return builder::MakePainting(options);
}

inline std::vector<FileCase> FileCases() {
  using Kind = FileCase::Kind;
  const builder::DocumentSpec spec = SmallPainting();
  const builder::Bytes painting = builder::BuildDocument(spec);
  std::vector<FileCase> cases;
  cases.push_back({"painting.qln", Kind::kFile, painting, 0, 0, 0, -1});

  builder::DocumentSpec noPreview = spec;
  noPreview.previewPixels.clear();
  cases.push_back({"no-preview.qln", Kind::kFile, builder::BuildDocument(noPreview), 0, 0, 2, -1});

  cases.push_back({"missing.qln", Kind::kMissing, {}, 6, 6, 6, 0});
  cases.push_back({"folder.qln", Kind::kDirectory, {}, 6, 6, 6, 0});
  cases.push_back({"88.qln", Kind::kFile, builder::Bytes(painting.begin(), painting.begin() + 88), 6, 6,
                   6, 0});
  // Big enough to be read, too short for the preview or the layer table.
  cases.push_back({"89.qln", Kind::kFile, builder::Bytes(painting.begin(), painting.begin() + 89), 0, 3,
                   3, -1});

  builder::Bytes wrongPrefix = painting;
  wrongPrefix[0] = 'X';
  cases.push_back({"wrong-prefix.qln", Kind::kFile, wrongPrefix, 2, 3, 3, 0});

  // Cut inside the last layer's stream.
  builder::Bytes cut = painting;
  cut.resize(cut.size() - 40);
  cases.push_back({"cut-table.qln", Kind::kFile, cut, 0, 3, 0, -1});

  builder::DocumentSpec damaged = spec;
  damaged.layers[1].stream = builder::Compress(damaged.layers[1].pixels);
  (*damaged.layers[1].stream)[damaged.layers[1].stream->size() / 2] ^= 0x55;
  cases.push_back({"damaged-stream.qln", Kind::kFile, builder::BuildDocument(damaged), 0, 3, 0, -1});
  return cases;
}

}  // namespace oxlun::cases

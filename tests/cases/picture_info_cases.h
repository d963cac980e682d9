// Documents and the picture information they must give, shared by the native
// tests and the Wine host so both builds are held to the same answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/document_builder.h"

namespace oxlun::cases {

struct PictureInfoCase {
  std::string name;
  builder::Bytes document;
  std::int32_t code;
  std::int32_t width;
  std::int32_t height;
};

inline builder::Bytes Padded(builder::Bytes bytes, std::size_t size) {
  if (bytes.size() < size) bytes.resize(size, 0x5A);
  return bytes;
}

inline builder::Bytes Text(const char* text) {
  return builder::Bytes(text, text + std::char_traits<char>::length(text));
}

// A plain document of the given size with one solid layer and a preview.
inline builder::Bytes PlainDocument(std::uint16_t width, std::uint16_t height) {
  builder::DocumentSpec spec;
  spec.width = width;
  spec.height = height;
  spec.previewWidth = 2;
  spec.previewHeight = 1;
  spec.previewPixels = builder::SolidPixels(2, 1, 10, 20, 30, 0);
  builder::LayerSpec layer;
  layer.pixels = builder::SolidPixels(width, height, 1, 2, 3, 255);
  spec.layers.push_back(layer);
  return builder::BuildDocument(spec);
}

// Every case is at least 89 bytes, so it reads the same from a file as from memory.
inline std::vector<PictureInfoCase> PictureInfoCases() {
  std::vector<PictureInfoCase> cases;
  cases.push_back({"plain", PlainDocument(640, 480), 0, 640, 480});
  cases.push_back({"widest", Padded(PlainDocument(65535, 1), 89), 0, 65535, 1});
  cases.push_back({"zero size", Padded(PlainDocument(0, 0), 89), 0, 0, 0});

  builder::DocumentSpec longInfo;
  longInfo.width = 7;
  longInfo.height = 9;
  longInfo.infoLength = 300;
  cases.push_back({"long information block", builder::BuildDocument(longInfo), 0, 7, 9});

  // Past the prefix nothing but width and height is read.
  builder::Bytes garbage = builder::NoiseBytes(200, 7);
  garbage[0] = 'Q', garbage[1] = 'U', garbage[2] = 'I', garbage[3] = 'L';
  garbage[12] = 0x34, garbage[13] = 0x12, garbage[14] = 0x78, garbage[15] = 0x56;
  cases.push_back({"garbage after the prefix", garbage, 0, 0x1234, 0x5678});

  builder::Bytes prefixOnly = Padded(Text("QUILxxxx"), 100);
  prefixOnly[12] = 3, prefixOnly[13] = 0, prefixOnly[14] = 4, prefixOnly[15] = 0;
  cases.push_back({"prefix without the rest of the magic", prefixOnly, 0, 3, 4});

  builder::Bytes wrongPrefix = PlainDocument(5, 5);
  wrongPrefix[3] = 'X';
  cases.push_back({"wrong prefix", wrongPrefix, 2, 0, 0});
  cases.push_back({"another format", Padded(Text("\x89PNG\r\n\x1a\n"), 120), 2, 0, 0});
  return cases;
}

}  // namespace oxlun::cases

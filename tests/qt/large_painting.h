// A painting whose layers outweigh its head many times over, and the kernel's
// count of the bytes this process has read, to show what a picture reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "builder/document_builder.h"
#include "builder/painting.h"

namespace oxlun::cases {

// 512 x 512 with a stored preview and a layer of noise, which no stream
// compresses: more than a MiB of layers behind the head.
inline builder::Bytes LargePainting(std::uint16_t previewMax) {
  const builder::PaintingOptions options{
      .width = 512, .height = 512, .layers = 2, .level = 1, .previewMax = previewMax};
  builder::DocumentSpec spec = builder::MakePainting(options);
  builder::LayerSpec noise;
  noise.pixels = builder::NoiseBytes(std::size_t{512} * 512 * 4, 9);
  noise.opacity = 40;
  noise.level = 1;
  spec.layers.push_back(noise);
  return builder::BuildDocument(spec);
}

// rchar: every byte read, pread or copied in by this process's system calls.
inline std::uint64_t CharsRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

}  // namespace oxlun::cases

// The PictureInfo record a host hands in, before and after the call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "plugin/exports.h"

namespace oxlun::cases {

// A record full of a byte the plug-in never writes, to see what it touched.
inline PictureInfo Poisoned() {
  PictureInfo info;
  std::memset(&info, 0xAB, sizeof info);
  return info;
}

inline bool IsPoisoned(const PictureInfo& info) {
  const PictureInfo poison = Poisoned();
  return std::memcmp(&info, &poison, sizeof info) == 0;
}

// Every byte zero but the size and a depth of 24, padding included.
inline void ExpectInfo(const PictureInfo& info, std::int32_t width, std::int32_t height) {
  PictureInfo expected;
  std::memset(&expected, 0, sizeof expected);
  expected.width = width;
  expected.height = height;
  expected.colourDepth = 24;
  EXPECT_EQ(std::memcmp(&info, &expected, sizeof info), 0)
      << "width " << info.width << ", height " << info.height << ", depth " << info.colourDepth;
}

}  // namespace oxlun::cases

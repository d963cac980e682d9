#include "hosts/bitmap_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace oxlun {
namespace {

// A 3 × 2 bitmap as the library stores it: bottom row first, each row padded
// to 12 bytes with 0xFF. Pixel (x, y) of the displayed picture has blue 10y+x,
// green 100+10y+x, red 200+10y+x.
std::vector<std::uint8_t> StoredRows(BitmapShape& shape) {
  shape = {3, 2, 12};
  std::vector<std::uint8_t> rows(shape.rowStride * shape.height, 0xFF);
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    std::uint8_t* row = rows.data() + (shape.height - 1 - y) * shape.rowStride;
    for (std::uint32_t x = 0; x < shape.width; ++x) {
      const auto v = static_cast<std::uint8_t>(10 * y + x);
      row[3 * x] = v;
      row[3 * x + 1] = static_cast<std::uint8_t>(100 + v);
      row[3 * x + 2] = static_cast<std::uint8_t>(200 + v);
    }
  }
  return rows;
}

struct Case {
  const char* name;
  PixelOrder order;
  PixelRect rect;
  std::size_t outStride;
  std::vector<std::uint8_t> expected;  // 0xEE where the output is not written
};

TEST(CopyRowsTopDown, OrdersAndRectangles) {
  const std::vector<Case> cases = {
      {"whole picture, RGB", PixelOrder::kRgb, {0, 0, 3, 2}, 9,
       {200, 100, 0, 201, 101, 1, 202, 102, 2, 210, 110, 10, 211, 111, 11, 212, 112, 12}},
      {"whole picture, BGR", PixelOrder::kBgr, {0, 0, 3, 2}, 9,
       {0, 100, 200, 1, 101, 201, 2, 102, 202, 10, 110, 210, 11, 111, 211, 12, 112, 212}},
      {"one pixel, RGBA", PixelOrder::kRgba, {2, 1, 1, 1}, 4, {212, 112, 12, 255}},
      {"bottom right 2 × 1, padded stride", PixelOrder::kBgr, {1, 1, 2, 1}, 8,
       {11, 111, 211, 12, 112, 212, 0xEE, 0xEE}},
      {"column, padded stride", PixelOrder::kRgb, {1, 0, 1, 2}, 4,
       {201, 101, 1, 0xEE, 211, 111, 11, 0xEE}},
      {"empty rectangle", PixelOrder::kRgb, {0, 0, 0, 2}, 4, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  BitmapShape shape;
  const std::vector<std::uint8_t> rows = StoredRows(shape);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out(c.expected.size(), 0xEE);
    CopyRowsTopDown(rows.data(), shape, c.rect, out.data(), c.outStride, c.order);
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
}  // namespace oxlun

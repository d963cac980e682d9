// The page's entry points, built natively: the averaging down that the page
// shows a large picture through, against a plain mean of each block, and the
// composite's rows as the page takes them.
#include "web/web_exports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "builder/document_builder.h"
#include "tests/cases/picture_cases.h"

namespace {

using oxlun::builder::Bytes;

// A record over rows the test owns.
WebPicture PictureOver(std::vector<std::uint8_t>& rows, std::uint32_t width, std::uint32_t height) {
  return WebPicture{0, width, height, rows.data(), 0};
}

// Each output pixel the rounded mean of the pixels whose block it is.
std::vector<std::uint8_t> Means(const std::vector<std::uint8_t>& in, std::uint32_t width, std::uint32_t height,
                                std::uint32_t outWidth, std::uint32_t outHeight) {
  std::vector<std::uint8_t> out(std::size_t{outWidth} * outHeight * 4);
  for (std::uint32_t oy = 0; oy < outHeight; ++oy) {
    for (std::uint32_t ox = 0; ox < outWidth; ++ox) {
      for (std::size_t c = 0; c < 4; ++c) {
        double sum = 0, count = 0;
        for (std::uint32_t y = 0; y < height; ++y) {
          for (std::uint32_t x = 0; x < width; ++x) {
            // Pixel (x, y) belongs to the block whose span holds it.
            if (std::uint64_t{x} * outWidth / width == ox && std::uint64_t{y} * outHeight / height == oy) {
              sum += c == 3 ? 255 : in[(std::size_t{y} * width + x) * 4 + c];
              ++count;
            }
          }
        }
        out[(std::size_t{oy} * outWidth + ox) * 4 + c] = static_cast<std::uint8_t>(sum / count + 0.5);
      }
    }
  }
  return out;
}

TEST(WebScale, GivesEachBlocksMean) {
  struct Case {
    std::uint32_t width, height, outWidth, outHeight;
  } table[] = {
      {4, 2, 2, 1},     // even blocks
      {5, 3, 2, 2},     // blocks of two sizes each way
      {7, 5, 7, 5},     // the picture as it is
      {33, 17, 1, 1},   // one block for everything
      {300, 2, 7, 2},   // wide blocks, one row each
      {1, 250, 1, 3},   // tall blocks
  };
  for (const Case& c : table) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                 std::to_string(c.outWidth) + "x" + std::to_string(c.outHeight));
    std::vector<std::uint8_t> rows = oxlun::builder::NoiseBytes(std::size_t{c.width} * c.height * 4, c.width);
    const WebPicture picture = PictureOver(rows, c.width, c.height);
    std::vector<std::uint8_t> out(std::size_t{c.outWidth} * c.outHeight * 4, 0x5A);
    ASSERT_EQ(OxlunWebScale(&picture, out.data(), c.outWidth, c.outHeight), 0);
    EXPECT_EQ(out, Means(rows, c.width, c.height, c.outWidth, c.outHeight));
  }
}

TEST(WebScale, RefusesSizesItCannotAverageTo) {
  std::vector<std::uint8_t> rows(4 * 3 * 4, 0);
  const WebPicture picture = PictureOver(rows, 4, 3);
  const WebPicture empty{0, 4, 3, nullptr, 0};
  std::vector<std::uint8_t> out(5 * 4 * 4);
  const std::int32_t invalid = oxlun::ToInt(oxlun::ResultCode::kInvalidArgument);
  EXPECT_EQ(OxlunWebScale(&picture, out.data(), 5, 3), invalid);  // wider than the picture
  EXPECT_EQ(OxlunWebScale(&picture, out.data(), 4, 4), invalid);  // taller
  EXPECT_EQ(OxlunWebScale(&picture, out.data(), 0, 3), invalid);
  EXPECT_EQ(OxlunWebScale(&empty, out.data(), 2, 2), invalid);
  EXPECT_EQ(OxlunWebScale(nullptr, out.data(), 2, 2), invalid);
}

TEST(WebComposite, PaintedRowsOrNoneAsTheExportsHandThemOver) {
  // The page shows whatever picture GetPicture would hand over, a partial
  // one too, and nothing where it would hand over none.
  for (const oxlun::cases::PictureCase& c : oxlun::cases::PictureCases()) {
    if (c.name == "65535 x 65535") continue;  // refused by the page's memory check
    SCOPED_TRACE(c.name);
    WebPicture* picture = OxlunWebComposite(c.document.data(), c.document.size(), nullptr, 0);
    ASSERT_NE(picture, nullptr);
    const bool handed = c.handles && c.width > 0 && c.height > 0;
    EXPECT_EQ(picture->rgba != nullptr, handed);
    if (handed && picture->rgba != nullptr) {
      ASSERT_EQ(picture->width, c.width);
      ASSERT_EQ(picture->height, c.height);
      // The exports' rows are bottom-up BGR, padded to four bytes.
      const std::size_t stride = oxlun::cases::Stride(c.width);
      bool same = true;
      for (std::uint32_t y = 0; y < c.height; ++y) {
        const std::uint8_t* bgr = c.rows.data() + std::size_t{c.height - 1 - y} * stride;
        const std::uint8_t* rgba = picture->rgba + std::size_t{y} * c.width * 4;
        for (std::uint32_t x = 0; x < c.width; ++x) {
          same = same && rgba[x * 4] == bgr[x * 3 + 2] && rgba[x * 4 + 1] == bgr[x * 3 + 1] &&
                 rgba[x * 4 + 2] == bgr[x * 3] && rgba[x * 4 + 3] == 0xFF;
        }
      }
      EXPECT_TRUE(same) << "the page's rows differ from GetPicture's";
      EXPECT_EQ(picture->code, c.code);
    }
    OxlunWebFreePicture(picture);
  }
}

}  // namespace

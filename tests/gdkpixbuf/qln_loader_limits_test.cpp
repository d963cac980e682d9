// The loader module built with limits a test can reach, OXLUN_PIXBUF_MAX_PIXELS
// and OXLUN_PIXBUF_MAX_DOCUMENT_BYTES, through gdk-pixbuf: what passes a limit
// is refused as soon as the loader knows it will be, with gdk-pixbuf's error.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "builder/document_builder.h"
#include "tests/cases/desktop_cases.h"
#include "tests/gdkpixbuf/loader_environment.h"
#include "tests/gdkpixbuf/pixbuf_loading.h"
#include "tests/test_files.h"

namespace {

using oxlun::builder::Bytes;
using oxlun::cases::Composite;
using oxlun::cases::Painting;
using oxlun::cases::Picture;
using oxlun::cases::SamePicture;
using oxlun::cases::StoredPreview;
using oxlun::testing::BytesReadSoFar;
using oxlun::testing::ErrorPtr;
using oxlun::testing::ExpectError;
using oxlun::testing::HeaderEnd;
using oxlun::testing::LoadFile;
using oxlun::testing::LoadOptions;
using oxlun::testing::LoadThroughLoader;
using oxlun::testing::PreviewEnd;
using oxlun::testing::RandomChunks;
using oxlun::testing::Scaled;
using oxlun::testing::Wording;

constexpr std::size_t kMaxBytes = OXLUN_PIXBUF_MAX_DOCUMENT_BYTES;
constexpr const char* kTooLong = "the document is longer than the limit of 20000 bytes";

// A small painting padded with bytes past its last layer, which no reader
// looks at, to `length`.
Bytes PaddedTo(std::size_t length) {
  Bytes document = Painting(60, 40, 3, 16, 2);
  EXPECT_LT(document.size(), length);
  document.resize(length, 0);
  return document;
}

// Where the write that goes past the limit ends.
std::size_t PassingWriteEnd(const std::vector<std::size_t>& chunks, std::size_t length) {
  std::size_t written = 0;
  for (std::size_t i = 0; written <= kMaxBytes; ++i) written += chunks[i % chunks.size()];
  return std::min(written, length);
}

TEST(QlnLoaderLimits, ADocumentUpToTheLimitLoads) {
  const Bytes document = PaddedTo(kMaxBytes);
  oxlun::testing::TempDir dir;
  ErrorPtr error;
  EXPECT_TRUE(SamePicture(LoadFile(dir.Write("limit.qln", document), &error.error),
                          Composite(document)));
  for (std::size_t chunk : {std::size_t{1000}, kMaxBytes}) {
    LoadOptions options;
    options.chunks = {chunk};
    EXPECT_TRUE(SamePicture(LoadThroughLoader(document, options, &error.error), Composite(document)));
  }
  EXPECT_EQ(error.error, nullptr);
}

// A file says its length: it is refused before it is read. Increments are
// refused with the one that passes the limit, which is not kept.
TEST(QlnLoaderLimits, ADocumentLongerThanTheLimitIsRefused) {
  const Bytes document = PaddedTo(kMaxBytes + 1);
  oxlun::testing::TempDir dir;
  const std::string path = dir.Write("long.qln", document);
  {
    oxlun::testing::WarmUp();
    ErrorPtr error;
    const std::uint64_t before = BytesReadSoFar();
    LoadFile(path, &error.error);
    const std::uint64_t read = BytesReadSoFar() - before;
    ExpectError(error.error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, kTooLong, Wording::kNamingTheFile);
    // gdk-pixbuf's look at the first bytes, and the header
    if (!oxlun::testing::UnderValgrind()) EXPECT_LT(read, kMaxBytes);
  }
  for (const std::vector<std::size_t>& chunks :
       {std::vector<std::size_t>{1000}, std::vector<std::size_t>{7}, RandomChunks(3, 3000)}) {
    SCOPED_TRACE("writes of " + std::to_string(chunks[0]) + ", ...");
    ErrorPtr error;
    std::size_t failedAfter = 0;
    LoadOptions options;
    options.chunks = chunks;
    options.failedAfter = &failedAfter;
    LoadThroughLoader(document, options, &error.error);
    ExpectError(error.error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, kTooLong);
    EXPECT_EQ(failedAfter, PassingWriteEnd(chunks, document.size()));
  }
}

// The preview stands before the layers: a thumbnail it answers needs none of
// what lies past the limit.
TEST(QlnLoaderLimits, AThumbnailOfADocumentLongerThanTheLimitComesFromItsPreview) {
  const Bytes document = PaddedTo(3 * kMaxBytes);
  const Picture preview = StoredPreview(document);
  ErrorPtr error;
  LoadOptions options;
  options.chunks = {1000};
  options.width = preview.width / 2;
  options.height = preview.height / 2;
  EXPECT_TRUE(SamePicture(LoadThroughLoader(document, options, &error.error),
                          Scaled(preview, preview.width / 2, preview.height / 2)));
  EXPECT_EQ(error.error, nullptr);
}

// 97 x 61 is more pixels than the limit: the whole picture is refused once
// the header is in, a thumbnail the preview answers is still given.
TEST(QlnLoaderLimits, APictureOverThePixelLimitIsRefusedOnceItsSizeIsKnown) {
  const Bytes document = Painting(97, 61, 3, 32, 8);
  ASSERT_LT(document.size(), kMaxBytes);
  const char* message = "a picture of 97 x 61 pixels is more than the limit of 4000 pixels";
  oxlun::testing::TempDir dir;
  {
    ErrorPtr error;
    LoadFile(dir.Write("large.qln", document), &error.error);
    ExpectError(error.error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, message, Wording::kNamingTheFile);
  }
  struct Case {
    const char* name;
    int width, height;  // set_size; 0 for the whole picture
    std::size_t failsAfter;  // 0: loads
  } table[] = {
      {"the whole picture", 0, 0, HeaderEnd(document)},
      {"more than the preview", 50, 30, PreviewEnd(document)},
      {"within the preview", 16, 10, 0},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    ErrorPtr error;
    std::size_t failedAfter = 0;
    LoadOptions options;
    options.chunks = {1};
    options.type = "qln";
    options.width = c.width;
    options.height = c.height;
    options.failedAfter = &failedAfter;
    const Picture loaded = LoadThroughLoader(document, options, &error.error);
    if (c.failsAfter == 0) {
      EXPECT_EQ(error.error, nullptr);
      EXPECT_TRUE(SamePicture(loaded, Scaled(StoredPreview(document), c.width, c.height)));
    } else {
      ExpectError(error.error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, message);
      EXPECT_EQ(failedAfter, c.failsAfter);
    }
  }
}

}  // namespace

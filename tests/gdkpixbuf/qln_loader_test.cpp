// The loader module as GTK programs meet it: through gdk-pixbuf, with a loader
// cache and a MIME database that this test writes for itself when it starts.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "builder/document_builder.h"
#include "builder/painting.h"
#include "tests/cases/desktop_cases.h"
#include "tests/gdkpixbuf/loader_environment.h"
#include "tests/gdkpixbuf/pixbuf_loading.h"
#include "tests/test_files.h"

namespace {

using oxlun::builder::Bytes;
using oxlun::cases::Composite;
using oxlun::cases::DamagedCase;
using oxlun::cases::DamagedDocuments;
using oxlun::cases::DesktopDocuments;
using oxlun::cases::DocumentCase;
using oxlun::cases::NoisyPreviewSpec;
using oxlun::cases::Painting;
using oxlun::cases::Picture;
using oxlun::cases::Refusal;
using oxlun::cases::SamePicture;
using oxlun::cases::SizeRequest;
using oxlun::cases::SizeRequests;
using oxlun::cases::StoredPreview;
using oxlun::testing::BytesReadSoFar;
using oxlun::testing::ErrorPtr;
using oxlun::testing::ExpectError;
using oxlun::testing::HeaderEnd;
using oxlun::testing::LoaderPtr;
using oxlun::testing::LoadFile;
using oxlun::testing::LoadOptions;
using oxlun::testing::LoadThroughLoader;
using oxlun::testing::PixbufPtr;
using oxlun::testing::RandomChunks;
using oxlun::testing::RunTool;
using oxlun::testing::Scaled;
using oxlun::testing::Signals;
using oxlun::testing::UnderValgrind;
using oxlun::testing::WarmUp;
using oxlun::testing::ToolRun;
using oxlun::testing::Wording;

// A document of megabytes with its preview in the first kilobytes: one layer
// of noise in stored blocks, which costs nothing to make.
Bytes LongDocument() {
  // At 1024 the layer's pixels come to 1024 × 1024 × 4 bytes, 4 MiB; at 512 they come to 1 MiB,
  // which keeps a run under valgrind bearable. Tests that compare sizes have to pick the side by
  // the same condition.
  const std::uint16_t side = UnderValgrind() ? 512 : 1024;
  oxlun::builder::DocumentSpec spec;
  spec.width = side;
  spec.height = side;
  spec.previewWidth = 64;
  spec.previewHeight = 64;
  spec.previewPixels = oxlun::builder::NoiseBytes(64 * 64 * 4, 11);
  oxlun::builder::LayerSpec layer;
  layer.pixels = oxlun::builder::NoiseBytes(std::size_t{side} * side * 4, 12);
  // The pixels keep their full size in the document, so the read limits the tests set, such as 64
  // KiB, are far below the document's length and a loader that read it all would pass them by
  // megabytes.
  layer.level = 0;
  spec.layers = {layer};
  return oxlun::builder::BuildDocument(spec);
}

// The list holds the formats of every loader in the cache, so the test looks for this one by name
// and then checks what the module says of itself.
TEST(QlnLoader, RegistersTheFormat) {
  GSList* formats = gdk_pixbuf_get_formats();
  GdkPixbufFormat* qln = nullptr;
  for (GSList* f = formats; f != nullptr; f = f->next) {
    auto* format = static_cast<GdkPixbufFormat*>(f->data);
    gchar* name = gdk_pixbuf_format_get_name(format);
    if (g_strcmp0(name, "qln") == 0) qln = format;
    g_free(name);
  }
  // Only the list's links are the caller's. The formats belong to gdk-pixbuf, so the pointer kept
  // in qln stays good after this call.
  g_slist_free(formats);
  ASSERT_NE(qln, nullptr);
  gchar* description = gdk_pixbuf_format_get_description(qln);
  gchar** mimeTypes = gdk_pixbuf_format_get_mime_types(qln);
  gchar** extensions = gdk_pixbuf_format_get_extensions(qln);
  EXPECT_STREQ(description, "Quillborn painting");
  // The length is asserted before the first entry is read, since an empty list has just its
  // closing null there.
  ASSERT_EQ(g_strv_length(mimeTypes), 1u);
  EXPECT_STREQ(mimeTypes[0], "image/x-quillborn-qln");
  ASSERT_EQ(g_strv_length(extensions), 1u);
  EXPECT_STREQ(extensions[0], "qln");
  EXPECT_FALSE(gdk_pixbuf_format_is_writable(qln));
  g_free(description);
  g_strfreev(mimeTypes);
  g_strfreev(extensions);
}

TEST(QlnMimeType, RecognisesTheSignatureAndTheExtension) {
  struct Guess {
    const char* name;
    const char* file;
    std::string data;
    bool ours;
  };
  // The temporary document lives until the end of this statement, long enough for the string to
  // copy its first 60 bytes.
  const std::string document(reinterpret_cast<const char*>(Painting(4, 4, 1, 2, 1).data()), 60);
  // The changed documents keep the length of 60: eight new bytes go before what follows offset 8,
  // seven before what follows offset 7. Only the bytes of the signature differ from the real
  // document.
  const Guess guesses[] = {
      {"signature alone", nullptr, document, true},
      {"signature, any byte 7", nullptr, std::string("QUILDOC\x7f", 8) + document.substr(8), true},
      {"extension alone", "painting.qln", "", true},
      {"extension in capitals", "PAINTING.QLN", "", true},
      {"half the signature", nullptr, "QUILXXX" + document.substr(7), false},
  };
  for (const Guess& g : guesses) {
    SCOPED_TRACE(g.name);
    // With no file name the guess rests on the data alone, and with data of length 0 on the name
    // alone, so each case tests one rule of the MIME database.
    gchar* type = g_content_type_guess(g.file, reinterpret_cast<const guchar*>(g.data.data()),
                                       g.data.size(), nullptr);
    gchar* mime = g_content_type_get_mime_type(type);
    // The guess must equal our type exactly when the case says so; the last case passes with
    // whatever other type the database gives.
    EXPECT_EQ(g_strcmp0(mime, "image/x-quillborn-qln") == 0, g.ours) << mime;
    g_free(mime);
    g_free(type);
  }
}

TEST(QlnLoader, FileInfoGivesTheSize) {
  oxlun::testing::TempDir dir;
  const std::string path = dir.Write("painting.qln", Painting(97, 61, 3, 32, 7));
  gint width = 0;
  gint height = 0;
  // The format returned belongs to gdk-pixbuf and isn't freed, while its name is a copy that is.
  // Width and height differ, so swapping them would show.
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
  ASSERT_NE(format, nullptr);
  gchar* name = gdk_pixbuf_format_get_name(format);
  EXPECT_STREQ(name, "qln");
  g_free(name);
  EXPECT_EQ(width, 97);
  EXPECT_EQ(height, 61);
}

TEST(QlnLoader, NewFromFileGivesTheComposite) {
  oxlun::testing::TempDir dir;
  for (const DocumentCase& c : DesktopDocuments()) {
    SCOPED_TRACE(c.name);
    ErrorPtr error;
    // Each document overwrites the one before under the same name. LoadFile has taken the pixels
    // by the time it returns, so the next write can't change what is compared.
    Picture loaded = LoadFile(dir.Write("document.qln", c.document), &error.error);
    ASSERT_EQ(error.error, nullptr) << error.error->message;
    EXPECT_TRUE(SamePicture(loaded, Composite(c.document)));
  }
}

// gdk_pixbuf_new_from_file hands the loader the open file, which it maps:
// what is read is gdk-pixbuf's look at the first bytes and the header.
TEST(QlnLoader, NewFromFileMapsTheFileInsteadOfReadingIt) {
  oxlun::testing::TempDir dir;
  const Bytes document = LongDocument();
  const std::string path = dir.Write("long.qln", document);
  // This comes before the counter is first read, so that nothing it reads is counted against the
  // load.
  WarmUp();
  ErrorPtr error;
  const std::uint64_t before = BytesReadSoFar();
  const Picture loaded = LoadFile(path, &error.error);
  // The difference is taken right after the load, before the document is composited for the
  // comparison, so it covers the load alone.
  const std::uint64_t read = BytesReadSoFar() - before;
  ASSERT_EQ(error.error, nullptr) << error.error->message;
  EXPECT_TRUE(SamePicture(loaded, Composite(document)));
  // The document is over 4 MiB here, so 64 KiB leaves room for a look at its head but not for its
  // layer.
  if (!UnderValgrind()) EXPECT_LT(read, 64u * 1024) << "of " << document.size();
}

// gdk-pixbuf reads a file's first bytes and goes back to its start, which a
// named pipe can't: the loader says so rather than reading what is left.
TEST(QlnLoader, NewFromFileRefusesWhatItCannotMap) {
  oxlun::testing::TempDir dir;
  const Bytes document = Painting(97, 61, 3, 32, 7);
  ASSERT_LT(document.size(), 65536u);  // the pipe holds it all, whoever reads
  // By default the signal would end the whole test program. Ignored, it leaves the writer with a
  // failed write, which the thread passes over.
  std::signal(SIGPIPE, SIG_IGN);  // should the reader go before the writer is done
  const std::string path = dir.path() + "/pipe.qln";
  // The pipe has to exist before the writer starts: opening a missing path for output would create
  // an ordinary file, which can be mapped.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Opening a pipe for writing waits until someone opens it for reading. LoadFile does that on
  // this thread, so the writer needs one of its own.
  std::thread writer([&] {
    std::ofstream pipe(path, std::ios::binary);
    pipe.write(reinterpret_cast<const char*>(document.data()),
               static_cast<std::streamsize>(document.size()));
  });
  ErrorPtr error;
  LoadFile(path, &error.error);
  // The writer uses path and document by reference, and destroying a thread that wasn't joined
  // ends the program, so it is joined before anything is checked.
  writer.join();
  ExpectError(error.error, GDK_PIXBUF_ERROR_FAILED, "cannot read file", Wording::kNamingTheFile);
}

TEST(QlnLoader, IncrementalLoadingGivesTheSamePixels) {
  for (const DocumentCase& c : DesktopDocuments()) {
    const Picture expected = Composite(c.document);
    // Single bytes stop the loader at every possible place, writes of 7 end at 7, 14, 21 and so
    // on, across the fields, and the last size brings the whole document in one write.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, c.document.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
      ErrorPtr error;
      LoadOptions options;
      options.chunks = {chunk};
      Picture loaded = LoadThroughLoader(c.document, options, &error.error);
      ASSERT_EQ(error.error, nullptr) << error.error->message;
      EXPECT_TRUE(SamePicture(loaded, expected));
    }
  }
}

// Writes of any sizes give the pixbuf that one write gives, whichever picture
// answers, and whether gdk-pixbuf sniffs the type or is told it.
TEST(QlnLoader, IncrementalLoadsInRandomChunksGiveTheSamePixbuf) {
  // Each load takes the next seed, so a run repeats exactly. The traces print seed - 1 because the
  // counter has already moved on when they are made.
  std::uint32_t seed = 1;
  for (const SizeRequest& r : SizeRequests(Scaled)) {
    // The cast gives both entries the type const char*; a bare nullptr beside a string would leave
    // the list without a single type to deduce.
    for (const char* type : {static_cast<const char*>(nullptr), "qln"}) {
      // A third of the length makes several writes likely, and the added 1 keeps the bound above
      // zero however short the document is: 3000 bytes give 1001.
      const std::vector<std::size_t> chunks = RandomChunks(seed++, r.document.size() / 3 + 1);
      SCOPED_TRACE(std::string(r.name) + (type != nullptr ? ", typed" : ", sniffed") +
                   ", seed " + std::to_string(seed - 1));
      ErrorPtr error;
      LoadOptions options;
      options.chunks = chunks;
      options.width = r.width;
      options.height = r.height;
      options.type = type;
      Picture loaded = LoadThroughLoader(r.document, options, &error.error);
      ASSERT_EQ(error.error, nullptr) << error.error->message;
      EXPECT_TRUE(SamePicture(loaded, r.expected));
    }
  }
  // These loads ask for no size, so each must end with the full composite.
  for (const DocumentCase& c : DesktopDocuments()) {
    const std::vector<std::size_t> chunks = RandomChunks(seed++, c.document.size() / 3 + 1);
    SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed - 1));
    ErrorPtr error;
    LoadOptions options;
    options.chunks = chunks;
    options.type = "qln";
    Picture loaded = LoadThroughLoader(c.document, options, &error.error);
    ASSERT_EQ(error.error, nullptr) << error.error->message;
    EXPECT_TRUE(SamePicture(loaded, Composite(c.document)));
  }
}

// size-prepared tells the picture's size once, as soon as the header is in;
// the pixbuf the load ends with, and what area-prepared and area-updated
// said of it, are of the size the caller asked for then.
TEST(QlnLoader, TheSizeAnnouncedHoldsForThePixbufTheLoadEndsWith) {
  const Bytes document = oxlun::builder::BuildDocument(NoisyPreviewSpec());  // 97 x 61, preview 32 x 20
  const std::size_t headerEnd = HeaderEnd(document);
  // The first three sizes asked for after the whole picture lie at, within and past the 32 × 20
  // preview; the last doubles 97 × 61. Whichever picture the loader starts from, the end size must
  // be the one asked for.
  struct Case {
    const char* name;
    int width, height;  // asked for in size-prepared; 0 for the whole picture
    int endWidth, endHeight;
  } table[] = {
      {"the whole picture", 0, 0, 97, 61},
      {"the preview's size", 32, 20, 32, 20},
      {"within the preview", 16, 10, 16, 10},
      {"past the preview", 50, 30, 50, 30},
      {"larger than the picture", 194, 122, 194, 122},
  };
  for (const Case& c : table) {
    for (bool bytewise : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (bytewise ? ", a byte a write" : ", random writes"));
      Signals signals;
      LoadOptions options;
      // The seed is fixed, so the random writes are the same in each case and each run.
      options.chunks = bytewise ? std::vector<std::size_t>{1} : RandomChunks(7, 500);
      options.width = c.width;
      options.height = c.height;
      options.type = "qln";
      options.signals = &signals;
      ErrorPtr error;
      const Picture loaded = LoadThroughLoader(document, options, &error.error);
      ASSERT_EQ(error.error, nullptr) << error.error->message;
      EXPECT_EQ(signals.sizePrepared, 1);
      // What is announced is the document's own size, even in the cases where the preview answers.
      // Announcing 32 × 20 would make the caller compute its scale from the wrong picture.
      EXPECT_EQ(signals.announcedWidth, 97);
      EXPECT_EQ(signals.announcedHeight, 61);
      // Only writes of one byte pin the moment down: a longer write can carry the header's last
      // byte together with bytes after it, and the signal would then be counted at a later
      // position.
      if (bytewise) EXPECT_EQ(signals.announcedAfter, headerEnd);
      EXPECT_EQ(loaded.width, c.endWidth);
      EXPECT_EQ(loaded.height, c.endHeight);
      EXPECT_EQ(signals.areaPrepared, 1);
      EXPECT_EQ(signals.preparedWidth, c.endWidth);
      EXPECT_EQ(signals.preparedHeight, c.endHeight);
      // How many updates there are is left to the loader, but their edges have to take in the
      // whole pixbuf, from 0, 0 to the size it ends with.
      EXPECT_GE(signals.areaUpdated, 1);
      EXPECT_EQ(signals.updatedLeft, 0);
      EXPECT_EQ(signals.updatedTop, 0);
      EXPECT_EQ(signals.updatedRight, c.endWidth);
      EXPECT_EQ(signals.updatedBottom, c.endHeight);
    }
  }
}

// A document that is damaged and one without pixels share a code; too many pixels count as a lack
// of memory. The switch has no default, so compilers can warn when a new Refusal isn't handled,
// and the return below covers a value outside the enumeration.
GdkPixbufError ErrorCode(Refusal refusal) {
  switch (refusal) {
    case Refusal::kCorrupt: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    case Refusal::kNoPixels: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    case Refusal::kTooManyPixels: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
  }
  return GDK_PIXBUF_ERROR_FAILED;
}

TEST(QlnLoader, DamagedDocumentsGiveAnError) {
  oxlun::testing::TempDir dir;
  for (const DamagedCase& c : DamagedDocuments()) {
    SCOPED_TRACE(c.name);
    {
      ErrorPtr error;
      Picture loaded = LoadFile(dir.Write("damaged.qln", c.document), &error.error);
      // Loading by path puts the file's name into gdk-pixbuf's message, loading by increments
      // doesn't, so the two ways differ in the wording expected but not in the code or the
      // loader's own message.
      ExpectError(error.error, ErrorCode(c.refusal), c.message, Wording::kNamingTheFile);
      // A width of 0 is the empty picture: a failed load must not hand over part of one.
      EXPECT_EQ(loaded.width, 0);
    }
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}}) {
      ErrorPtr error;
      LoadOptions options;
      options.chunks = {chunk};
      LoadThroughLoader(c.document, options, &error.error);
      ExpectError(error.error, ErrorCode(c.refusal), c.message);
    }
  }
}

TEST(QlnLoader, OtherDataIsNotAQlnDocument) {
  Bytes other = oxlun::builder::NoiseBytes(300, 4);
  other[0] = 0x89;  // no text, so the extension decides
  oxlun::testing::TempDir dir;
  {
    ErrorPtr error;
    LoadFile(dir.Write("other.qln", other), &error.error);
    ExpectError(error.error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "not a QLN document",
                Wording::kNamingTheFile);
  }
  for (std::size_t chunk : {std::size_t{1}, other.size()}) {
    SCOPED_TRACE(chunk);
    ErrorPtr error;
    LoadOptions options;
    options.chunks = {chunk};
    // The type is named because sniffing would find no loader for noise, and the refusal would
    // then not be this loader's own.
    options.type = "qln";
    LoadThroughLoader(other, options, &error.error);
    ExpectError(error.error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "not a QLN document");
  }
}

// Other data is refused as soon as its first bytes show it, not at the end.
TEST(QlnLoader, OtherDataIsRefusedWithinTheHeadersBytes) {
  const Bytes other = oxlun::builder::NoiseBytes(300, 4);
  std::size_t failedAfter = 0;
  LoadOptions options;
  options.chunks = {1};
  options.type = "qln";
  options.failedAfter = &failedAfter;
  ErrorPtr error;
  LoadThroughLoader(other, options, &error.error);
  ExpectError(error.error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "not a QLN document");
  // The position starts at 0, so this fails if no write was refused and the error came only when
  // the loader was closed.
  EXPECT_GT(failedAfter, 0u);
  // Noise has no header to measure, so the bound is taken from the header of a small real
  // document. It is far below the 300 bytes on offer.
  EXPECT_LE(failedAfter, HeaderEnd(Painting(4, 4, 1, 2, 1)));
}

// SizeRequests is given the scaler, so its expected pictures are made with the same Scaled the
// other tests use.
TEST(QlnLoader, SizeRequestsUseThePreviewWhenItIsLargeEnough) {
  for (const SizeRequest& r : SizeRequests(Scaled)) {
    SCOPED_TRACE(r.name);
    ErrorPtr error;
    LoadOptions options;
    options.chunks = {1000};
    options.width = r.width;
    options.height = r.height;
    Picture loaded = LoadThroughLoader(r.document, options, &error.error);
    ASSERT_EQ(error.error, nullptr) << error.error->message;
    EXPECT_TRUE(SamePicture(loaded, r.expected));
  }
}

// gdk-pixbuf feeds _at_size and the stock thumbnailer in increments, and stops
// once the loader's picture is whole: a thumbnail the preview answers reads
// the document's head.
TEST(QlnLoader, AThumbnailThePreviewAnswersReadsOnlyTheDocumentsHead) {
  oxlun::testing::TempDir dir;
  const Bytes document = LongDocument();
  const std::string path = dir.Write("long.qln", document);
  const Picture preview = StoredPreview(document);
  WarmUp();
  {
    ErrorPtr error;
    const std::uint64_t before = BytesReadSoFar();
    // Fitting a square document into 48 × 48 gives exactly 48 × 48, which the 64 × 64 preview is
    // large enough to answer.
    PixbufPtr pixbuf(gdk_pixbuf_new_from_file_at_size(path.c_str(), 48, 48, &error.error));
    const std::uint64_t read = BytesReadSoFar() - before;
    ASSERT_NE(pixbuf, nullptr) << error.error->message;
    EXPECT_TRUE(SamePicture(oxlun::testing::FromPixbuf(pixbuf.get()), Scaled(preview, 48, 48)));
    // As gdk-pixbuf notes on every picture it scales, for the thumbnailer.
    const std::string side = std::to_string(UnderValgrind() ? 512 : 1024);
    EXPECT_EQ(gdk_pixbuf_get_option(pixbuf.get(), "original-width"), side);
    EXPECT_EQ(gdk_pixbuf_get_option(pixbuf.get(), "original-height"), side);
    // The bound is wider than for the mapped file, since the increments arrive in blocks that can
    // run past the preview, yet it is a sixteenth of the layer's 4 MiB.
    if (!UnderValgrind()) EXPECT_LT(read, 256u * 1024) << "of " << document.size();
  }
  // The thumbnailer's reads count here once it has been waited for.
  const std::string output = dir.path() + "/thumbnail.png";
  const std::uint64_t before = BytesReadSoFar();
  // The count takes in all that the other process reads, its start included, which is why its
  // bound is 1 MiB and not the 256 KiB above.
  ToolRun run = RunTool({OXLUN_PIXBUF_THUMBNAILER, "-s", "48", path, output});
  const std::uint64_t read = BytesReadSoFar() - before;
  ASSERT_TRUE(run.exited) << run.err;
  if (!UnderValgrind()) EXPECT_LT(read, 1024u * 1024) << "of " << document.size();
}

// The stock thumbnailer writes the thumbnail the loader gives for the size it asks.
TEST(QlnLoader, StockThumbnailerWritesAPng) {
  oxlun::testing::TempDir dir;
  const Bytes document = Painting(200, 150, 4, 64, 9);
  const std::string input = dir.Write("painting.qln", document);
  const std::string output = dir.path() + "/thumbnail.png";
  ToolRun run = RunTool({OXLUN_PIXBUF_THUMBNAILER, "-s", "48", input, output});
  ASSERT_TRUE(run.exited) << run.err;

  gchar* contents = nullptr;
  gsize length = 0;
  ASSERT_TRUE(g_file_get_contents(output.c_str(), &contents, &length, nullptr));
  ErrorPtr error;
  LoaderPtr png(gdk_pixbuf_loader_new_with_type("png", &error.error));
  ASSERT_NE(png, nullptr) << error.error->message;
  // A failed write skips the close, so the error reported is the first one and is never set twice.
  const bool decoded = gdk_pixbuf_loader_write(png.get(), reinterpret_cast<const guchar*>(contents),
                                               length, &error.error) &&
                       gdk_pixbuf_loader_close(png.get(), &error.error);
  // The data is freed before the assertion, which leaves the test at once when it fails.
  g_free(contents);
  ASSERT_TRUE(decoded) << error.error->message;
  // The pixbuf is the loader's, not the caller's, so png has to live until the comparison is done.
  GdkPixbuf* thumbnail = gdk_pixbuf_loader_get_pixbuf(png.get());
  // What the loader gives for the size the thumbnailer asks.
  LoadOptions options;
  // The thumbnailer fits 200 × 150 into a square of 48 and keeps its proportions: 48 × 150 / 200
  // is 36.
  options.width = 48;
  options.height = 36;
  EXPECT_TRUE(SamePicture(oxlun::testing::FromPixbuf(thumbnail),
                          LoadThroughLoader(document, options, &error.error)));
}

}  // namespace

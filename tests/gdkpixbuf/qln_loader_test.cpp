// The loader module as GTK programs meet it: through gdk-pixbuf, with a loader
// cache and a MIME database that this test writes for itself when it starts.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "builder/document_builder.h"
#include "builder/painting.h"
#include "plugin/exports.h"
#include "tests/cases/desktop_cases.h"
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
using oxlun::cases::WithoutPreview;

struct ToolRun {
  bool exited = false;  // ran and exited with status 0
  std::string out;
  std::string err;
};

ToolRun RunTool(const std::vector<std::string>& args) {
  std::vector<gchar*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  gchar** env = g_get_environ();
#ifdef OXLUN_TOOL_PRELOAD
  const gchar* preload = g_environ_getenv(env, "LD_PRELOAD");
  const std::string preloads = preload != nullptr ? std::string(OXLUN_TOOL_PRELOAD " ") + preload
                                                  : std::string(OXLUN_TOOL_PRELOAD);
  env = g_environ_setenv(env, "LD_PRELOAD", preloads.c_str(), TRUE);
  env = g_environ_setenv(env, "ASAN_OPTIONS", "detect_leaks=0", TRUE);
#endif
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  ToolRun run;
  if (g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                   &status, &error)) {
    run.exited = g_spawn_check_wait_status(status, nullptr);
    run.out = out;
    run.err = err;
  } else {
    run.err = error->message;
    g_error_free(error);
  }
  g_free(out);
  g_free(err);
  g_strfreev(env);
  return run;
}

// The loader cache and the MIME database, made once per test program and
// named in the environment before gdk-pixbuf or GIO first look.
class LoaderEnvironment : public ::testing::Environment {
 public:
  // gtest would report every test skipped, which ctest counts as a pass; a
  // loader that can't even be registered must fail the run instead.
  void SetUp() override {
    Prepare();
    if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "the loader could not be registered\n");
      std::exit(1);
    }
  }
  void TearDown() override { dir_.reset(); }

 private:
  void Prepare() {
    dir_ = std::make_unique<oxlun::testing::TempDir>();
    const std::string dir = dir_->path();
    ToolRun query = RunTool({OXLUN_QUERY_LOADERS, OXLUN_LOADER_MODULE});
    ASSERT_TRUE(query.exited) << query.err;
    ASSERT_NE(query.out.find("\"qln\""), std::string::npos) << query.out << query.err;
    const std::string cache = dir + "/loaders.cache";
    ASSERT_TRUE(g_file_set_contents(cache.c_str(), query.out.c_str(), -1, nullptr));

    const std::filesystem::path packages = dir + "/share/mime/packages";
    std::filesystem::create_directories(packages);
    std::filesystem::copy_file(OXLUN_MIME_ENTRY, packages / "oxlun-qln.xml");
    ToolRun mime = RunTool({OXLUN_UPDATE_MIME_DATABASE, dir + "/share/mime"});
    ASSERT_TRUE(mime.exited) << mime.err;

    setenv("GDK_PIXBUF_MODULE_FILE", cache.c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir + "/share").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/home").c_str(), 1);
  }

  std::unique_ptr<oxlun::testing::TempDir> dir_;
};

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, Unref>;
using LoaderPtr = std::unique_ptr<GdkPixbufLoader, Unref>;

struct ErrorPtr {
  GError* error = nullptr;
  ~ErrorPtr() {
    if (error != nullptr) g_error_free(error);
  }
};

Picture FromPixbuf(const GdkPixbuf* pixbuf) {
  Picture picture;
  if (pixbuf == nullptr) return picture;
  EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
  EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf));
  picture.width = gdk_pixbuf_get_width(pixbuf);
  picture.height = gdk_pixbuf_get_height(pixbuf);
  const std::size_t row = static_cast<std::size_t>(picture.width) * 3;
  const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < picture.height; ++y) {
    const guint8* start = pixels + static_cast<std::size_t>(y) * stride;
    picture.rgb.insert(picture.rgb.end(), start, start + row);
  }
  return picture;
}

// gdk-pixbuf's own scaling, which its loader applies to a picture of another size.
Picture Scaled(const Picture& picture, int width, int height) {
  PixbufPtr source(gdk_pixbuf_new_from_data(picture.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8,
                                            picture.width, picture.height, picture.width * 3,
                                            nullptr, nullptr));
  PixbufPtr scaled(gdk_pixbuf_scale_simple(source.get(), width, height, GDK_INTERP_BILINEAR));
  return FromPixbuf(scaled.get());
}

struct LoadOptions {
  std::size_t chunk = 4096;
  int width = 0;  // set_size, when non-zero
  int height = 0;
  const char* type = nullptr;  // a loader for this format, else gdk-pixbuf sniffs
};

// Feeds the document to a GdkPixbufLoader `chunk` bytes at a time.
Picture LoadThroughLoader(const Bytes& document, const LoadOptions& options, GError** error) {
  LoaderPtr loader(options.type != nullptr ? gdk_pixbuf_loader_new_with_type(options.type, error)
                                           : gdk_pixbuf_loader_new());
  if (loader == nullptr) return {};
  if (options.width != 0) gdk_pixbuf_loader_set_size(loader.get(), options.width, options.height);
  bool written = true;
  for (std::size_t at = 0; written && at < document.size(); at += options.chunk) {
    const std::size_t count = std::min(options.chunk, document.size() - at);
    written = gdk_pixbuf_loader_write(loader.get(), document.data() + at, count, error);
  }
  // A failed write has closed the loader already.
  if (!written || !gdk_pixbuf_loader_close(loader.get(), error)) return {};
  return FromPixbuf(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

Picture LoadFile(const std::string& path, GError** error) {
  PixbufPtr pixbuf(gdk_pixbuf_new_from_file(path.c_str(), error));
  return FromPixbuf(pixbuf.get());
}

TEST(QlnLoader, RegistersTheFormat) {
  GSList* formats = gdk_pixbuf_get_formats();
  GdkPixbufFormat* qln = nullptr;
  for (GSList* f = formats; f != nullptr; f = f->next) {
    auto* format = static_cast<GdkPixbufFormat*>(f->data);
    gchar* name = gdk_pixbuf_format_get_name(format);
    if (g_strcmp0(name, "qln") == 0) qln = format;
    g_free(name);
  }
  g_slist_free(formats);
  ASSERT_NE(qln, nullptr);
  gchar* description = gdk_pixbuf_format_get_description(qln);
  gchar** mimeTypes = gdk_pixbuf_format_get_mime_types(qln);
  gchar** extensions = gdk_pixbuf_format_get_extensions(qln);
  EXPECT_STREQ(description, "Quillborn painting");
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
  const std::string document(reinterpret_cast<const char*>(Painting(4, 4, 1, 2, 1).data()), 60);
  const Guess guesses[] = {
      {"signature alone", nullptr, document, true},
      {"signature, any byte 7", nullptr, std::string("QUILDOC\x7f", 8) + document.substr(8), true},
      {"extension alone", "painting.qln", "", true},
      {"extension in capitals", "PAINTING.QLN", "", true},
      {"half the signature", nullptr, "QUILXXX" + document.substr(7), false},
  };
  for (const Guess& g : guesses) {
    SCOPED_TRACE(g.name);
    gchar* type = g_content_type_guess(g.file, reinterpret_cast<const guchar*>(g.data.data()),
                                       g.data.size(), nullptr);
    gchar* mime = g_content_type_get_mime_type(type);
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
    Picture loaded = LoadFile(dir.Write("document.qln", c.document), &error.error);
    ASSERT_EQ(error.error, nullptr) << error.error->message;
    EXPECT_TRUE(SamePicture(loaded, Composite(c.document)));
  }
}

TEST(QlnLoader, IncrementalLoadingGivesTheSamePixels) {
  for (const DocumentCase& c : DesktopDocuments()) {
    const Picture expected = Composite(c.document);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, c.document.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
      ErrorPtr error;
      LoadOptions options;
      options.chunk = chunk;
      Picture loaded = LoadThroughLoader(c.document, options, &error.error);
      ASSERT_EQ(error.error, nullptr) << error.error->message;
      EXPECT_TRUE(SamePicture(loaded, expected));
    }
  }
}

GdkPixbufError ErrorCode(Refusal refusal) {
  switch (refusal) {
    case Refusal::kCorrupt: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    case Refusal::kNoPixels: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    case Refusal::kTooManyPixels: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
  }
  return GDK_PIXBUF_ERROR_FAILED;
}

// gdk_pixbuf_new_from_file puts the file's name before the loader's words.
enum class Wording { kLoaders, kNamingTheFile };

void ExpectError(const GError* error, GdkPixbufError code, const char* message,
                 Wording wording = Wording::kLoaders) {
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
  EXPECT_EQ(error->code, code);
  if (wording == Wording::kLoaders) {
    EXPECT_STREQ(error->message, message);
  } else {
    EXPECT_TRUE(g_str_has_suffix(error->message, (std::string("”: ") + message).c_str()))
        << error->message;
  }
}

TEST(QlnLoader, DamagedDocumentsGiveAnError) {
  oxlun::testing::TempDir dir;
  for (const DamagedCase& c : DamagedDocuments()) {
    SCOPED_TRACE(c.name);
    {
      ErrorPtr error;
      Picture loaded = LoadFile(dir.Write("damaged.qln", c.document), &error.error);
      ExpectError(error.error, ErrorCode(c.refusal), c.message, Wording::kNamingTheFile);
      EXPECT_EQ(loaded.width, 0);
    }
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}}) {
      ErrorPtr error;
      LoadOptions options;
      options.chunk = chunk;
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
    options.chunk = chunk;
    options.type = "qln";
    LoadThroughLoader(other, options, &error.error);
    ExpectError(error.error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "not a QLN document");
  }
}

// Width and height end at byte 16: other data is refused there, not at the end.
TEST(QlnLoader, OtherDataIsRefusedOnceTheSizeFieldsAreIn) {
  const Bytes other = oxlun::builder::NoiseBytes(300, 4);
  ErrorPtr error;
  LoaderPtr loader(gdk_pixbuf_loader_new_with_type("qln", &error.error));
  ASSERT_NE(loader, nullptr);
  for (std::size_t at = 0; at < 15; ++at) {
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader.get(), &other[at], 1, &error.error)) << at;
  }
  EXPECT_FALSE(gdk_pixbuf_loader_write(loader.get(), &other[15], 1, &error.error));
  ExpectError(error.error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "not a QLN document");
}

TEST(QlnLoader, SizeRequestsUseThePreviewWhenItIsLargeEnough) {
  for (const SizeRequest& r : SizeRequests(Scaled)) {
    SCOPED_TRACE(r.name);
    ErrorPtr error;
    LoadOptions options;
    options.chunk = 1000;
    options.width = r.width;
    options.height = r.height;
    Picture loaded = LoadThroughLoader(r.document, options, &error.error);
    ASSERT_EQ(error.error, nullptr) << error.error->message;
    EXPECT_TRUE(SamePicture(loaded, r.expected));
  }
}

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
  const Bytes png(contents, contents + length);
  g_free(contents);
  ErrorPtr error;
  LoadOptions pngOptions;
  pngOptions.type = "png";
  Picture thumbnail = LoadThroughLoader(png, pngOptions, &error.error);
  ASSERT_EQ(error.error, nullptr) << error.error->message;
  // What the loader gives for the size the thumbnailer asks.
  LoadOptions options;
  options.width = 48;
  options.height = 36;
  EXPECT_TRUE(SamePicture(thumbnail, LoadThroughLoader(document, options, &error.error)));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new LoaderEnvironment);
  return RUN_ALL_TESTS();
}

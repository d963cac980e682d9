/*
 * Loads documents through gdk-pixbuf, either written piecewise to a GdkPixbufLoader or opened as
 * files, and turns the result into plain RGB pictures that tests can compare. During a piecewise
 * load, signal handlers record what they are told through a Watch on the loading function's stack,
 * which also lets them see how much has been written. The remaining helpers check errors, trigger
 * first-use loading, find where parts of a document end and make repeatable write sizes.
 */
#include "tests/gdkpixbuf/pixbuf_loading.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include "document/face.h"

namespace oxlun::testing {

using cases::Picture;

// A null pixbuf gives an empty picture. The EXPECT checks record a failure but don't stop the
// copy, which takes three bytes per pixel regardless.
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
    // Rows may be padded up to the stride, so only the pixel bytes are copied: at width 5 that is
    // 15 bytes, even if the stride is 16.
    picture.rgb.insert(picture.rgb.end(), start, start + row);
  }
  return picture;
}

Picture Scaled(const Picture& picture, int width, int height) {
  // The pixbuf borrows the picture's bytes without copying them, and the null destroy function
  // leaves them to their owner. The row stride is width * 3 because Picture stores its rows
  // without padding.
  PixbufPtr source(gdk_pixbuf_new_from_data(picture.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8,
                                            picture.width, picture.height, picture.width * 3,
                                            nullptr, nullptr));
  PixbufPtr scaled(gdk_pixbuf_scale_simple(source.get(), width, height, GDK_INTERP_BILINEAR));
  return FromPixbuf(scaled.get());
}

namespace {

struct Watch {
  Signals* signals;
  const std::size_t* written;
};

void OnSizePrepared(GdkPixbufLoader*, gint width, gint height, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  ++watch->signals->sizePrepared;
  watch->signals->announcedWidth = width;
  watch->signals->announcedHeight = height;
  // The count is read through the pointer when the signal fires, and already includes the write in
  // progress: with 10-byte writes, a size announced during the third gives 30.
  watch->signals->announcedAfter = *watch->written;
}

void OnAreaPrepared(GdkPixbufLoader* loader, gpointer data) {
  Signals& signals = *static_cast<Watch*>(data)->signals;
  ++signals.areaPrepared;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  signals.preparedWidth = pixbuf != nullptr ? gdk_pixbuf_get_width(pixbuf) : -1;
  signals.preparedHeight = pixbuf != nullptr ? gdk_pixbuf_get_height(pixbuf) : -1;
}

void OnAreaUpdated(GdkPixbufLoader*, gint x, gint y, gint width, gint height, gpointer data) {
  Signals& s = *static_cast<Watch*>(data)->signals;
  // The first area sets the bounds outright, since taking the minimum with the initial zeros would
  // pin left and top to 0. Later areas widen them: x 2, width 3 and then x 4, width 6 give left 2,
  // right 10.
  const bool first = s.areaUpdated++ == 0;
  s.updatedLeft = first ? x : std::min(s.updatedLeft, x);
  s.updatedTop = first ? y : std::min(s.updatedTop, y);
  s.updatedRight = first ? x + width : std::max(s.updatedRight, x + width);
  s.updatedBottom = first ? y + height : std::max(s.updatedBottom, y + height);
}

}  // namespace

// Returns an empty picture on failure, with the reason in error. options.chunks must not be empty,
// because it is the divisor of the cycling index, and needs a non-zero size for the loop to
// advance.
Picture LoadThroughLoader(const builder::Bytes& document, const LoadOptions& options,
                          GError** error) {
  LoaderPtr loader(options.type != nullptr ? gdk_pixbuf_loader_new_with_type(options.type, error)
                                           : gdk_pixbuf_loader_new());
  if (loader == nullptr) return {};
  if (options.width != 0) gdk_pixbuf_loader_set_size(loader.get(), options.width, options.height);
  std::size_t written = 0;
  Watch watch{options.signals, &written};
  if (options.signals != nullptr) {
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(OnSizePrepared), &watch);
    g_signal_connect(loader.get(), "area-prepared", G_CALLBACK(OnAreaPrepared), &watch);
    g_signal_connect(loader.get(), "area-updated", G_CALLBACK(OnAreaUpdated), &watch);
  }
  bool fed = true;
  for (std::size_t i = 0; fed && written < document.size(); ++i) {
    // The last write is cut to what remains: 10000 bytes in chunks of 4096 go as 4096, 4096 and
    // 1808.
    const std::size_t count =
        std::min(options.chunks[i % options.chunks.size()], document.size() - written);
    // Advanced before the write so that handlers running inside it see the new total; the data
    // pointer steps back by count to make up for it. A failing write is therefore counted in
    // failedAfter too.
    written += count;
    fed = gdk_pixbuf_loader_write(loader.get(), document.data() + written - count, count, error);
  }
  if (!fed && options.failedAfter != nullptr) *options.failedAfter = written;
  // A failed write has closed the loader already.
  const bool closed = fed && gdk_pixbuf_loader_close(loader.get(), error);
  // The pixels are copied out while the loader still owns the pixbuf, and only if closing
  // succeeded too, so a partly decoded picture is never returned.
  Picture picture = closed ? FromPixbuf(gdk_pixbuf_loader_get_pixbuf(loader.get())) : Picture{};
  // The signals are the loader's until it goes.
  loader.reset();
  return picture;
}

Picture LoadFile(const std::string& path, GError** error) {
  PixbufPtr pixbuf(gdk_pixbuf_new_from_file(path.c_str(), error));
  return FromPixbuf(pixbuf.get());
}

void ExpectError(const GError* error, GdkPixbufError code, const char* message, Wording wording) {
  // ASSERT_NE returns from this function only, which keeps the lines below from dereferencing
  // null; the calling test carries on.
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
  EXPECT_EQ(error->code, code);
  if (wording == Wording::kLoaders) {
    EXPECT_STREQ(error->message, message);
  } else {
    // Matching from the closing quote on ignores the file name but still requires the loader's
    // whole message after it.
    EXPECT_TRUE(g_str_has_suffix(error->message, (std::string("”: ") + message).c_str()))
        << error->message;
  }
}

bool UnderValgrind() { return std::getenv("OXLUN_VALGRIND") != nullptr; }

void WarmUp() {
  // The static initializer runs the load once per process, however often this is called. Leaving
  // the type unset makes gdk-pixbuf sniff the format, and the picture and any error are dropped.
  static const bool warm = [] {
    ErrorPtr error;
    LoadThroughLoader(cases::Painting(4, 4, 1, 2, 1), LoadOptions{}, &error.error);
    return true;
  }();
  (void)warm;
}

namespace {

// The shortest start of `document` that `read` answers from.
template <typename Read>
std::size_t ShortestStart(const builder::Bytes& document, Read read) {
  // Tries every prefix from the empty one up, one byte longer each time. If none succeeds the
  // result is document.size(), the same as when only the whole document would do.
  std::size_t end = 0;
  while (end < document.size() && read(ByteSpan(document.data(), end)) != ResultCode::kSuccess) {
    ++end;
  }
  return end;
}

}  // namespace

std::size_t HeaderEnd(const builder::Bytes& document) {
  DocumentHeader header;
  return ShortestStart(document, [&](ByteSpan start) { return ReadHeader(start, header); });
}

std::size_t PreviewEnd(const builder::Bytes& document) {
  PictureSize size;
  return ShortestStart(document, [&](ByteSpan start) { return ReadPreviewSize(start, size); });
}

std::vector<std::size_t> RandomChunks(std::uint32_t seed, std::size_t largest) {
  // The standard fixes mt19937's output, and plain remainders are used instead of a library
  // distribution, so a seed gives the same sizes everywhere. largest must be at least 1, or the
  // remainder below divides by zero.
  std::mt19937 random(seed);
  std::vector<std::size_t> chunks(64);
  for (std::size_t& chunk : chunks) {
    // Mostly a few bytes, so that every boundary falls somewhere; now and
    // then a long run.
    const std::size_t limit = random() % 4 == 0 ? largest : std::min<std::size_t>(largest, 40);
    // With largest 4096, about one size in four is drawn from 1 to 4096 and the rest from 1 to 40.
    // Adding 1 rules out empty writes.
    chunk = 1 + random() % limit;
  }
  return chunks;
}

}  // namespace oxlun::testing

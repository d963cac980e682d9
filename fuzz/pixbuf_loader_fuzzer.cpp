// The gdk-pixbuf loader module's own code, driven through its vtable as
// gdk-pixbuf drives it: the document fed in writes whose sizes come from the
// input, for a size the input chooses. A call fails exactly when it sets a
// GError; a load that succeeds hands over one picture, of the size it
// announced when the whole picture was asked for, and that picture is the one
// the module's file entry gives for the same bytes.
//
// The input: four bytes of plan, then the document. The first chooses the
// size asked for, the other three seed the sizes of the writes.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_target.h"

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {

enum class Ask : std::uint8_t { kWhole, kSizeOnly, kQuarter, kOnePixel };

struct Load {
  Ask ask = Ask::kWhole;
  int announced = 0;  // size-func calls
  gint width = 0, height = 0;
  GdkPixbuf* pixbuf = nullptr;  // what was prepared, a reference of ours
  int prepared = 0;
};

void Check(bool holds) {
  if (!holds) std::abort();
}

void OnSize(gint* width, gint* height, gpointer data) {
  Load& load = *static_cast<Load*>(data);
  ++load.announced;
  Check(*width > 0 && *height > 0);
  load.width = *width;
  load.height = *height;
  switch (load.ask) {
    case Ask::kWhole: break;
    case Ask::kSizeOnly: *width = *height = 0; break;
    case Ask::kQuarter: *width = (*width + 3) / 4; *height = (*height + 3) / 4; break;
    case Ask::kOnePixel: *width = *height = 1; break;
  }
}

void OnPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation* animation, gpointer data) {
  Load& load = *static_cast<Load*>(data);
  ++load.prepared;
  Check(pixbuf != nullptr && load.pixbuf == nullptr);
  Check(animation == nullptr || gdk_pixbuf_animation_get_static_image(animation) == pixbuf);
  Check(gdk_pixbuf_get_n_channels(pixbuf) == 3 && !gdk_pixbuf_get_has_alpha(pixbuf));
  load.pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
}

void OnUpdated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data) {
  const Load& load = *static_cast<Load*>(data);
  Check(pixbuf == load.pixbuf && x >= 0 && y >= 0 && width > 0 && height > 0);
  Check(x + width <= gdk_pixbuf_get_width(pixbuf) && y + height <= gdk_pixbuf_get_height(pixbuf));
}

// The call failed exactly when it said why.
bool Answered(gboolean ok, GError*& error) {
  Check((ok != FALSE) == (error == nullptr));
  if (error != nullptr) g_clear_error(&error);
  return ok != FALSE;
}

bool SamePixels(GdkPixbuf* a, GdkPixbuf* b) {
  const int width = gdk_pixbuf_get_width(a);
  const int height = gdk_pixbuf_get_height(a);
  if (width != gdk_pixbuf_get_width(b) || height != gdk_pixbuf_get_height(b)) return false;
  for (int y = 0; y < height; ++y) {
    const guint8* rowA = gdk_pixbuf_read_pixels(a) + y * gdk_pixbuf_get_rowstride(a);
    const guint8* rowB = gdk_pixbuf_read_pixels(b) + y * gdk_pixbuf_get_rowstride(b);
    if (std::memcmp(rowA, rowB, static_cast<std::size_t>(width) * 3) != 0) return false;
  }
  return true;
}

// The module's file entry on the same bytes, from a file in memory.
GdkPixbuf* LoadFromFile(const GdkPixbufModule& module, const std::uint8_t* data, std::size_t size,
                        bool& failed) {
  const int fd = memfd_create("fuzz.qln", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (std::size_t at = 0; at < size;) {
    const ssize_t n = write(fd, data + at, size - at);
    if (n <= 0) std::abort();
    at += static_cast<std::size_t>(n);
  }
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) std::abort();
  GError* error = nullptr;
  GdkPixbuf* pixbuf = module.load(file, &error);
  std::fclose(file);
  failed = pixbuf == nullptr;
  Check(failed == (error != nullptr));
  g_clear_error(&error);
  return pixbuf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kPlan = 4;
  if (size < kPlan) return 0;
  static GdkPixbufModule module = [] {
    GdkPixbufModule m{};
    fill_vtable(&m);
    return m;
  }();

  Load load;
  load.ask = static_cast<Ask>(data[0] % 4);
  std::uint32_t seed = (std::uint32_t{data[1]} << 16 | std::uint32_t{data[2]} << 8 | data[3]) + 1;
  const std::uint8_t* document = data + kPlan;
  const std::size_t length = size - kPlan;

  GError* error = nullptr;
  gpointer context = module.begin_load(OnSize, OnPrepared, OnUpdated, &load, &error);
  Check(context != nullptr && error == nullptr);
  bool fed = true;
  for (std::size_t at = 0; fed && at < length;) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    // Mostly a few bytes, so that every boundary falls somewhere; now and then a long run.
    const std::size_t most = seed % 8 == 0 ? 65536 : 24;
    const std::size_t count = std::min<std::size_t>(1 + (seed >> 3) % most, length - at);
    fed = Answered(module.load_increment(context, document + at, static_cast<guint>(count), &error),
                   error);
    at += count;
  }
  // After a failed write gdk-pixbuf stops the load without asking why again.
  const bool loaded = fed ? Answered(module.stop_load(context, &error), error)
                          : (module.stop_load(context, nullptr), false);

  Check(load.announced <= 1 && load.prepared <= 1);
  if (loaded) {
    Check(load.announced == 1);
    Check((load.ask == Ask::kSizeOnly) == (load.pixbuf == nullptr));
  }
  if (load.ask == Ask::kWhole) {
    if (loaded) {
      Check(gdk_pixbuf_get_width(load.pixbuf) == load.width &&
            gdk_pixbuf_get_height(load.pixbuf) == load.height);
    }
    bool fileFailed = false;
    GdkPixbuf* fromFile = LoadFromFile(module, document, length, fileFailed);
    Check(fileFailed == !loaded);
    if (loaded) Check(SamePixels(fromFile, load.pixbuf));
    g_clear_object(&fromFile);
  }
  g_clear_object(&load.pixbuf);
  return 0;
}

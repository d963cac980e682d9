// A gdk-pixbuf loader for Quillborn documents. It gathers the bytes it is
// handed, then asks the library for the picture through its exports in memory
// mode, as any host does, and turns the bottom-up BGR bitmap it gets back into
// a top-down RGB GdkPixbuf.
//
// A caller that asks for a size no larger than the stored preview, and smaller
// than the picture (thumbnailers do, through gdk_pixbuf_loader_set_size), gets
// the preview instead of the composite of every layer; gdk-pixbuf scales it to
// the size asked for. Without a usable preview it gets the composite.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmodule.h>

#include <cstdint>
#include <new>

#include "document/result_code.h"
#include "hosts/bitmap_rows.h"
#include "hosts/document_bytes.h"
#include "hosts/host_bitmap.h"
#include "hosts/pixel_limit.h"
#include "plugin/exports.h"

namespace {

using oxlun::BitmapShape;
using oxlun::ExceedsPixelLimit;
using oxlun::HostBitmap;
using oxlun::ReadBitmapShape;
using oxlun::kDefaultMaxPixels;
using oxlun::ResultCode;

// Width and height stand at offsets 12 and 14; once these bytes are in, the
// size can be told to the caller before the rest arrives.
constexpr gsize kSizeFieldsEnd = 16;

struct LoadContext {
  GdkPixbufModuleSizeFunc sizeFunc = nullptr;
  GdkPixbufModulePreparedFunc preparedFunc = nullptr;
  GdkPixbufModuleUpdatedFunc updatedFunc = nullptr;
  gpointer userData = nullptr;

  oxlun::DocumentBytes bytes;

  bool sized = false;     // the caller has been told the picture's size
  bool sizeOnly = false;  // it answered 0 x 0: it wanted the size alone
  gint width = 0;
  gint height = 0;
  gint requestedWidth = 0;
  gint requestedHeight = 0;
  gint32 failure = 0;     // the code an earlier increment failed with
};

GdkPixbufError ErrorKind(ResultCode code) {
  switch (code) {
    case ResultCode::kNotSupported: return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case ResultCode::kCorruptData: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    case ResultCode::kOutOfMemory: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    default: return GDK_PIXBUF_ERROR_FAILED;
  }
}

void SetError(GError** error, gint32 code) {
  ResultCode result = static_cast<ResultCode>(code);
  g_set_error_literal(error, GDK_PIXBUF_ERROR, ErrorKind(result), oxlun::ResultText(result));
}

// Asks the picture's size and tells it to the caller, whose answer is the
// size it wants. Returns the library's code.
gint32 AnnounceSize(LoadContext& context) {
  PictureInfo info;
  gint32 code = GetPictureInfo(context.bytes.chars(), context.bytes.length(), 1, &info);
  if (code != 0) return code;
  context.sized = true;
  context.width = info.width;
  context.height = info.height;
  gint width = info.width;
  gint height = info.height;
  if (width > 0 && height > 0 && context.sizeFunc != nullptr) {
    context.sizeFunc(&width, &height, context.userData);
  }
  context.requestedWidth = width;
  context.requestedHeight = height;
  context.sizeOnly = width <= 0 || height <= 0;
  return 0;
}

// Flips the bottom-up rows and swaps blue and red. Null when memory runs out.
GdkPixbuf* ToPixbuf(const HostBitmap& bitmap, const BitmapShape& shape) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(shape.width),
                                     static_cast<int>(shape.height));
  if (pixbuf == nullptr) return nullptr;
  oxlun::CopyRowsTopDown(static_cast<const std::uint8_t*>(bitmap.bits), shape,
                         gdk_pixbuf_get_pixels(pixbuf),
                         static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf)),
                         oxlun::PixelOrder::kRgb);
  return pixbuf;
}

bool WantsPreview(const LoadContext& context) {
  const bool smaller =
      context.requestedWidth < context.width || context.requestedHeight < context.height;
  return smaller && context.requestedWidth > 0 && context.requestedHeight > 0;
}

// The stored preview when it is at least as large as the size asked for.
bool TakePreview(const LoadContext& context, HostBitmap& bitmap) {
  const oxlun::DocumentBytes& bytes = context.bytes;
  if (GetPreview(bytes.chars(), bytes.length(), 1, &bitmap.info, &bitmap.bits, nullptr, 0) == 0) {
    BitmapShape shape;
    if (ReadBitmapShape(bitmap, shape) &&
        shape.width >= static_cast<std::uint32_t>(context.requestedWidth) &&
        shape.height >= static_cast<std::uint32_t>(context.requestedHeight)) {
      return true;
    }
  }
  bitmap.Release();
  return false;
}

gint32 Finish(LoadContext& context, GError** error) {
  if (context.failure != 0) return context.failure;
  if (!context.sized) {
    gint32 code = AnnounceSize(context);
    if (code != 0) return code;
  }
  if (context.sizeOnly) {
    if (context.width > 0 && context.height > 0) return 0;
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        "the picture has no pixels");
    return -1;
  }

  HostBitmap bitmap;
  if (!WantsPreview(context) || !TakePreview(context, bitmap)) {
    // A thumbnailer opens whatever lands in a folder: a few bytes must not
    // make it allocate gigabytes.
    if (ExceedsPixelLimit(static_cast<guint32>(context.width), static_cast<guint32>(context.height),
                          kDefaultMaxPixels)) {
      g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                  "a picture of %d x %d pixels is more than the limit of %" G_GUINT64_FORMAT
                  " pixels",
                  context.width, context.height, static_cast<guint64>(kDefaultMaxPixels));
      return -1;
    }
    const oxlun::DocumentBytes& bytes = context.bytes;
    gint32 code =
        GetPicture(bytes.chars(), bytes.length(), 1, &bitmap.info, &bitmap.bits, nullptr, 0);
    if (code != 0) return code;
  }
  // The document is done with; let the pixbuf have its memory.
  context.bytes.Release();
  BitmapShape shape;
  if (!ReadBitmapShape(bitmap, shape)) return oxlun::ToInt(ResultCode::kCorruptData);
  GdkPixbuf* pixbuf = ToPixbuf(bitmap, shape);
  if (pixbuf == nullptr) return oxlun::ToInt(ResultCode::kOutOfMemory);
  bitmap.Release();
  if (context.preparedFunc != nullptr) context.preparedFunc(pixbuf, nullptr, context.userData);
  if (context.updatedFunc != nullptr) {
    context.updatedFunc(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                        context.userData);
  }
  g_object_unref(pixbuf);
  return 0;
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
  // Only the loader's own operator new would throw; this one returns null.
  auto* context = new (std::nothrow) LoadContext;
  if (context == nullptr) {
    SetError(error, oxlun::ToInt(ResultCode::kOutOfMemory));
    return nullptr;
  }
  context->sizeFunc = sizeFunc;
  context->preparedFunc = preparedFunc;
  context->updatedFunc = updatedFunc;
  context->userData = userData;
  return context;
}

gboolean LoadIncrement(gpointer data, const guchar* buf, guint count, GError** error) {
  LoadContext& context = *static_cast<LoadContext*>(data);
  if (context.failure != 0) {
    SetError(error, context.failure);
    return FALSE;
  }
  if (context.sizeOnly) return TRUE;
  if (!context.bytes.Append(buf, count)) {
    context.failure = oxlun::ToInt(ResultCode::kOutOfMemory);
  } else if (!context.sized && context.bytes.size() >= kSizeFieldsEnd) {
    context.failure = AnnounceSize(context);
  }
  if (context.failure != 0) {
    SetError(error, context.failure);
    return FALSE;
  }
  return TRUE;
}

gboolean StopLoad(gpointer data, GError** error) {
  auto* context = static_cast<LoadContext*>(data);
  GError* own = nullptr;
  gint32 code = Finish(*context, &own);
  delete context;
  if (code == 0) return TRUE;
  if (own != nullptr) {
    g_propagate_error(error, own);
  } else {
    SetError(error, code);
  }
  return FALSE;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->begin_load = BeginLoad;
  module->stop_load = StopLoad;
  module->load_increment = LoadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  static GdkPixbufModulePattern signature[] = {
      {const_cast<char*>("QUILDOC"), nullptr, 100},
      {nullptr, nullptr, 0},
  };
  static const gchar* mimeTypes[] = {"image/x-quillborn-qln", nullptr};
  static const gchar* extensions[] = {"qln", nullptr};
  info->name = const_cast<gchar*>("qln");
  info->signature = signature;
  info->description = const_cast<gchar*>("Quillborn painting");
  info->mime_types = const_cast<gchar**>(mimeTypes);
  info->extensions = const_cast<gchar**>(extensions);
  // Every load has a context of its own and the library keeps no state.
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = const_cast<gchar*>("");
}

}  // extern "C"

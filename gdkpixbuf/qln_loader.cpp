// A gdk-pixbuf loader for Quillborn documents. gdk_pixbuf_new_from_file hands
// it the open file, which it maps; every other way in (GdkPixbufLoader, and
// through it the _at_size and _at_scale calls and the stock thumbnailer) feeds
// it the bytes in increments, which it keeps only as far as the picture needs.
// Either way the picture service chooses, for the size the caller asked for,
// the stored preview or the composite of every layer, and paints it straight
// into the pixbuf's own rows; gdk-pixbuf scales it to that size.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmodule.h>

#include <cstdint>
#include <cstdio>
#include <new>

#include "document/face.h"
#include "document/result_code.h"
#include "gdkpixbuf/finished_picture.h"
#include "hosts/document_bytes.h"
#include "hosts/document_source.h"
#include "hosts/picture_service.h"

// A thumbnailer opens whatever lands in a folder. A build of the module for
// tests lowers these.
#ifndef OXLUN_PIXBUF_MAX_PIXELS
#define OXLUN_PIXBUF_MAX_PIXELS oxlun::kDefaultMaxPixels
#endif
#ifndef OXLUN_PIXBUF_MAX_DOCUMENT_BYTES
#define OXLUN_PIXBUF_MAX_DOCUMENT_BYTES oxlun::kDefaultMaxDocumentBytes
#endif

namespace {

using oxlun::DocumentHeader;
using oxlun::DocumentPart;
using oxlun::PictureChoice;
using oxlun::PictureService;
using oxlun::PictureSize;
using oxlun::ResultCode;

constexpr oxlun::Limits kLimits{OXLUN_PIXBUF_MAX_PIXELS, OXLUN_PIXBUF_MAX_DOCUMENT_BYTES};

// The one place the library's codes become gdk-pixbuf's errors.
GError* ToError(ResultCode code, const DocumentHeader& header) {
  switch (code) {
    case ResultCode::kNotSupported:
      return g_error_new_literal(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                                 oxlun::ResultText(code));
    case ResultCode::kCorruptData:
      return g_error_new_literal(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                                 oxlun::ResultText(code));
    case ResultCode::kOutOfMemory:
      return g_error_new_literal(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                                 oxlun::ResultText(code));
    case ResultCode::kPictureTooLarge:
      return g_error_new(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                         "a picture of %u x %u pixels is more than the limit of %" G_GUINT64_FORMAT
                         " pixels",
                         header.width, header.height, static_cast<guint64>(kLimits.maxPixels));
    case ResultCode::kDocumentTooLarge:
      return g_error_new(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                         "the document is longer than the limit of %" G_GUINT64_FORMAT " bytes",
                         static_cast<guint64>(kLimits.maxDocumentBytes));
    default:
      return g_error_new_literal(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                                 oxlun::ResultText(code));
  }
}

// gdk-pixbuf has no empty pixbuf to hand back.
GError* NoPixels() {
  return g_error_new_literal(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                             "the picture has no pixels");
}

// A new pixbuf of the choice's size with the choice painted into it.
ResultCode PaintPixbuf(PictureService& service, const PictureChoice& choice, GdkPixbuf*& out) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(choice.width),
                                     static_cast<int>(choice.height));
  if (pixbuf == nullptr) return ResultCode::kOutOfMemory;
  const oxlun::PixelRows rows{gdk_pixbuf_get_pixels(pixbuf), gdk_pixbuf_get_rowstride(pixbuf),
                              choice.width, choice.height, oxlun::ChannelOrder::kRgb};
  const ResultCode code = service.Paint(choice, rows);
  if (code != ResultCode::kSuccess) {
    g_object_unref(pixbuf);
    return code;
  }
  // The document is done with; let the pixbuf have its memory.
  service.Release();
  out = pixbuf;
  return ResultCode::kSuccess;
}

// ---- Loading from increments ----------------------------------------------

enum class Stage {
  kHeader,  // the picture's size is not yet known
  kChoice,  // the caller has its size; the choice waits for the bytes it needs
  kWhole,   // the composite waits for the document's end
  kDone,    // the picture is delivered, or the caller wanted only the size
};

struct LoadContext {
  GdkPixbufModuleSizeFunc sizeFunc = nullptr;
  GdkPixbufModulePreparedFunc preparedFunc = nullptr;
  GdkPixbufModuleUpdatedFunc updatedFunc = nullptr;
  gpointer userData = nullptr;

  oxlun::DocumentBytes kept;  // the increments, as far as the picture needs them
  Stage stage = Stage::kHeader;
  DocumentHeader header;
  PictureSize wanted;
  PictureChoice choice;
  GError* failure = nullptr;  // once set, every later call fails with it

  LoadContext() = default;
  LoadContext(const LoadContext&) = delete;
  LoadContext& operator=(const LoadContext&) = delete;
  ~LoadContext() {
    if (failure != nullptr) g_error_free(failure);
  }
};

oxlun::ByteSpan Kept(const LoadContext& context) {
  return {context.kept.data(), context.kept.size()};
}

// Whether what is kept holds `part` yet; an error once it shows that this is
// no document.
ResultCode Holds(const LoadContext& context, DocumentPart part, bool& holds) {
  std::uint64_t needed = 0;
  const ResultCode code = oxlun::MeasurePart(Kept(context), part, needed);
  holds = code == ResultCode::kSuccess && needed <= context.kept.size();
  return code;
}

// Tells the caller the picture's size; its answer is the size it wants.
void AnnounceSize(LoadContext& context) {
  gint width = static_cast<gint>(context.header.width);
  gint height = static_cast<gint>(context.header.height);
  if (context.sizeFunc != nullptr) context.sizeFunc(&width, &height, context.userData);
  context.wanted = {width > 0 ? static_cast<std::uint32_t>(width) : 0,
                    height > 0 ? static_cast<std::uint32_t>(height) : 0};
}

// Hands the caller the picture, whole, as gdk-pixbuf's own loaders do.
void Deliver(const LoadContext& context, GdkPixbuf* pixbuf) {
  // gdk-pixbuf notes these on a picture a loader prepares without an
  // animation; the thumbnailer takes them for the picture's size.
  gchar* width = g_strdup_printf("%u", context.header.width);
  gchar* height = g_strdup_printf("%u", context.header.height);
  gdk_pixbuf_set_option(pixbuf, "original-width", width);
  gdk_pixbuf_set_option(pixbuf, "original-height", height);
  g_free(width);
  g_free(height);
  GdkPixbufAnimation* finished = NewFinishedPicture(pixbuf);
  if (context.preparedFunc != nullptr) context.preparedFunc(pixbuf, finished, context.userData);
  if (context.updatedFunc != nullptr) {
    context.updatedFunc(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                        context.userData);
  }
  g_object_unref(finished);
}

// Takes the load as far as what is kept allows; `ended` when that is the
// whole document. Null, or why the load fails.
GError* Advance(LoadContext& context, bool ended) {
  oxlun::MemorySource source(Kept(context));
  PictureService service(source, kLimits);
  ResultCode code = ResultCode::kSuccess;
  bool holds = false;

  if (context.stage == Stage::kHeader) {
    code = Holds(context, DocumentPart::kHeader, holds);
    if (code == ResultCode::kSuccess && !holds && !ended) return nullptr;
    if (code == ResultCode::kSuccess) code = service.ReadHeader(context.header);
    if (code != ResultCode::kSuccess) return ToError(code, context.header);
    if (context.header.width == 0 || context.header.height == 0) return NoPixels();
    AnnounceSize(context);
    context.stage = Stage::kChoice;
    if (context.wanted.width == 0 || context.wanted.height == 0) {
      context.stage = Stage::kDone;  // the size was all it wanted
      return nullptr;
    }
  }

  if (context.stage == Stage::kChoice) {
    // Only a size smaller than the picture can be answered by the preview;
    // for any other the choice needs nothing past the header.
    const bool reduced = context.wanted.width < context.header.width ||
                         context.wanted.height < context.header.height;
    if (reduced && !ended) {
      code = Holds(context, DocumentPart::kPreview, holds);
      if (code == ResultCode::kSuccess && !holds) return nullptr;
    }
    if (code == ResultCode::kSuccess) code = service.Choose(context.wanted, context.choice);
    if (code != ResultCode::kSuccess) return ToError(code, context.header);
    context.stage = Stage::kWhole;
  }

  if (context.stage == Stage::kWhole) {
    if (context.choice.kind == oxlun::PictureKind::kComposite && !ended) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    code = PaintPixbuf(service, context.choice, pixbuf);
    if (code != ResultCode::kSuccess) return ToError(code, context.header);
    context.stage = Stage::kDone;
    Deliver(context, pixbuf);
    g_object_unref(pixbuf);
  }
  return nullptr;
}

// Keeps the first failure and reports it again on every later call.
gboolean Fail(LoadContext& context, GError* failure, GError** error) {
  if (context.failure == nullptr) {
    context.failure = failure;
  } else if (failure != nullptr) {
    g_error_free(failure);
  }
  context.kept.Release();
  g_propagate_error(error, g_error_copy(context.failure));
  return FALSE;
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
  // Only the loader's own operator new would throw; this one returns null.
  auto* context = new (std::nothrow) LoadContext;
  if (context == nullptr) {
    g_propagate_error(error, ToError(ResultCode::kOutOfMemory, {}));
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
  if (context.failure != nullptr) return Fail(context, nullptr, error);
  // The rest of a document whose picture is out, or whose size was all the
  // caller wanted, is not kept.
  if (context.stage == Stage::kDone) return TRUE;
  if (count > kLimits.maxDocumentBytes - context.kept.size()) {
    return Fail(context, ToError(ResultCode::kDocumentTooLarge, context.header), error);
  }
  if (!context.kept.Append(buf, count)) {
    return Fail(context, ToError(ResultCode::kOutOfMemory, context.header), error);
  }
  GError* failure = Advance(context, false);
  if (failure != nullptr) return Fail(context, failure, error);
  if (context.stage == Stage::kDone) context.kept.Release();
  return TRUE;
}

gboolean StopLoad(gpointer data, GError** error) {
  auto* context = static_cast<LoadContext*>(data);
  gboolean done = TRUE;
  if (context->failure != nullptr) {
    done = Fail(*context, nullptr, error);
  } else if (context->stage != Stage::kDone) {
    GError* failure = Advance(*context, true);
    if (failure != nullptr) done = Fail(*context, failure, error);
  }
  delete context;
  return done;
}

// ---- Loading from the open file --------------------------------------------

// gdk_pixbuf_new_from_file: the whole picture, from the file mapped rather
// than copied. gdk-pixbuf has read the first bytes of it already and gone
// back, which it can only do in a regular file.
GdkPixbuf* Load(FILE* file, GError** error) {
  oxlun::FileSource source;
  const bool regular = source.Borrow(static_cast<std::uintptr_t>(fileno(file)));
  PictureService service(source, kLimits);
  DocumentHeader header;
  ResultCode code = regular ? service.ReadHeader(header) : ResultCode::kFileReadError;
  if (code == ResultCode::kSuccess && (header.width == 0 || header.height == 0)) {
    g_propagate_error(error, NoPixels());
    return nullptr;
  }
  PictureChoice choice;
  if (code == ResultCode::kSuccess) code = service.Choose({}, choice);
  GdkPixbuf* pixbuf = nullptr;
  if (code == ResultCode::kSuccess) code = PaintPixbuf(service, choice, pixbuf);
  if (code != ResultCode::kSuccess) g_propagate_error(error, ToError(code, header));
  return pixbuf;
}

}  // namespace

extern "C" {

// The module registers GObject types, which must outlive any unloading.
G_MODULE_EXPORT const gchar* g_module_check_init(GModule* module) {
  g_module_make_resident(module);
  return nullptr;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->load = Load;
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

// The page's way in: the library's memory-mode exports, with the picture
// turned into the top-down RGBA rows a canvas takes, and document/'s reader
// for the layer table. The script reads the records below at fixed offsets.
#include <emscripten/emscripten.h>
#include <emscripten/heap.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>

#include "document/document_view.h"
#include "document/output_bitmap.h"
#include "document/result_code.h"
#include "hosts/bitmap_rows.h"
#include "hosts/host_bitmap.h"
#include "plugin/exports.h"

namespace {

using oxlun::ResultCode;

constexpr std::uint32_t kMemoryMode = 1;

// A picture for the canvas. rgba is null when no bitmap came back, and for
// an empty picture.
struct WebPicture {
  std::int32_t code;
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t* rgba;
  double milliseconds;  // the export's own time
};
static_assert(sizeof(WebPicture) == 24 && alignof(WebPicture) == 8, "read by the script");

// What the script learns before compositing.
struct WebDescription {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t layerCount;
  std::uint32_t fits;  // 1 when the composite fits in what memory may still grow to
};

// One layer table row.
struct WebLayer {
  std::uint32_t opacity;
  std::uint32_t flags;
  std::uint32_t flagsOffset;
};

oxlun::DocumentView ViewOf(const std::uint8_t* doc, std::size_t len) {
  return oxlun::DocumentView{oxlun::ByteSpan(doc, len)};
}

// The peak of a composite: the scratch buffer and the bitmap while the export
// runs, then the bitmap and the RGBA copy.
std::uint64_t CompositeBytes(std::uint64_t width, std::uint64_t height) {
  const std::uint64_t pixels = width * height;  // both below 2^16
  return pixels * 4 + oxlun::RowStride(static_cast<std::uint32_t>(width)) * height + 64 +
         oxlun::kBitmapHeaderSize;
}

bool CompositeFits(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t limit = emscripten_get_heap_max();
  const std::uint64_t used = static_cast<std::uint64_t>(mallinfo().uordblks);
  return used <= limit && CompositeBytes(width, height) <= limit - used;
}

// Runs a picture export and copies what it handed back, even a partial
// picture, into RGBA rows.
template <typename Export>
WebPicture* RunPicture(const std::uint8_t* doc, std::size_t len, Export&& run) {
  auto* picture = static_cast<WebPicture*>(std::calloc(1, sizeof(WebPicture)));
  if (picture == nullptr) return nullptr;
  oxlun::HostBitmap bitmap;
  const double start = emscripten_get_now();
  picture->code = run(reinterpret_cast<const char*>(doc), static_cast<OxlunLength>(len),
                      &bitmap.info, &bitmap.bits);
  picture->milliseconds = emscripten_get_now() - start;
  oxlun::BitmapShape shape;
  if (bitmap.bits == nullptr || !oxlun::ReadBitmapShape(bitmap, shape)) return picture;
  const std::size_t bytes = std::size_t{shape.width} * shape.height * 4;
  if (bytes == 0) return picture;
  picture->rgba = static_cast<std::uint8_t*>(std::malloc(bytes));
  if (picture->rgba == nullptr) {
    picture->code = oxlun::ToInt(ResultCode::kOutOfMemory);
    return picture;
  }
  picture->width = shape.width;
  picture->height = shape.height;
  oxlun::CopyRowsTopDown(static_cast<const std::uint8_t*>(bitmap.bits), shape, picture->rgba,
                         std::size_t{shape.width} * 4, oxlun::PixelOrder::kRgba);
  return picture;
}

}  // namespace

extern "C" {

// GetPictureInfo's code; on success `out` holds the picture's size, the layer
// count (0 when the header can't give it) and whether the composite can fit.
EMSCRIPTEN_KEEPALIVE std::int32_t OxlunWebDescribe(const std::uint8_t* doc, std::size_t len,
                                                   WebDescription* out) {
  *out = WebDescription{};
  PictureInfo info{};
  const std::int32_t code =
      GetPictureInfo(reinterpret_cast<const char*>(doc), static_cast<OxlunLength>(len), kMemoryMode, &info);
  if (code != oxlun::ToInt(ResultCode::kSuccess)) return code;
  out->width = static_cast<std::uint32_t>(info.width);
  out->height = static_cast<std::uint32_t>(info.height);
  oxlun::DocumentHeader header;
  if (oxlun::GetHeader(ViewOf(doc, len), header) == ResultCode::kSuccess) {
    out->layerCount = header.layerCount;
  }
  out->fits = CompositeFits(out->width, out->height) ? 1 : 0;
  return code;
}

// Fills `out` with up to `capacity` rows, lowest layer first, and `*read` with
// how many; the code is the walk's, so a damaged table keeps the rows before
// the damage.
EMSCRIPTEN_KEEPALIVE std::int32_t OxlunWebReadLayers(const std::uint8_t* doc, std::size_t len,
                                                     WebLayer* out, std::uint32_t capacity,
                                                     std::uint32_t* read) {
  *read = 0;
  const oxlun::DocumentView view = ViewOf(doc, len);
  oxlun::DocumentHeader header;
  oxlun::LayerTable table;
  ResultCode code = oxlun::GetHeader(view, header);
  if (code == ResultCode::kSuccess) code = oxlun::GetLayerTable(view, header, table);
  if (code == ResultCode::kSuccess) {
    code = oxlun::WalkLayers(view, table, [&](const oxlun::LayerEntry& entry) {
      if (*read == capacity) return ResultCode::kSuccess;
      out[*read] = WebLayer{entry.opacity, entry.flags, static_cast<std::uint32_t>(entry.flagsOffset)};
      ++*read;
      return ResultCode::kSuccess;
    });
  }
  return oxlun::ToInt(code);
}

EMSCRIPTEN_KEEPALIVE WebPicture* OxlunWebComposite(const std::uint8_t* doc, std::size_t len) {
  return RunPicture(doc, len, [](const char* buf, OxlunLength n, OxlunHandle* info, OxlunHandle* bits) {
    return GetPicture(buf, n, kMemoryMode, info, bits, nullptr, 0);
  });
}

EMSCRIPTEN_KEEPALIVE WebPicture* OxlunWebPreview(const std::uint8_t* doc, std::size_t len) {
  return RunPicture(doc, len, [](const char* buf, OxlunLength n, OxlunHandle* info, OxlunHandle* bits) {
    return GetPreview(buf, n, kMemoryMode, info, bits, nullptr, 0);
  });
}

// The library's words for a code, NUL-terminated.
EMSCRIPTEN_KEEPALIVE const char* OxlunWebResultText(std::int32_t code) {
  return oxlun::ResultText(static_cast<ResultCode>(code));
}

EMSCRIPTEN_KEEPALIVE void OxlunWebFreePicture(WebPicture* picture) {
  if (picture == nullptr) return;
  std::free(picture->rgba);
  std::free(picture);
}

}  // extern "C"

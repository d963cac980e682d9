// The page's way in: document/'s face over the one copy of a document that
// the page put into the module's memory. Pictures come back as top-down RGBA
// rows in that memory, which the page hands to a canvas as they are, or
// averaged down to the size the screen shows.
#include "web/web_exports.h"

#include <emscripten/emscripten.h>
#include <emscripten/heap.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

using oxlun::ResultCode;

static_assert(sizeof(WebDescription) == 16, "read by the script");
static_assert(sizeof(void*) != 4 || (sizeof(WebPicture) == 24 && alignof(WebPicture) == 8),
              "read by the script");

// The script reads the face's layer rows and writes its switches as they are.
static_assert(sizeof(oxlun::LayerInfo) == 24 && alignof(oxlun::LayerInfo) == 8 &&
                  offsetof(oxlun::LayerInfo, opacity) == 4 && offsetof(oxlun::LayerInfo, visible) == 5,
              "read by the script");
static_assert(sizeof(oxlun::LayerSwitch) == 1 && static_cast<int>(oxlun::LayerSwitch::kShown) == 1 &&
                  static_cast<int>(oxlun::LayerSwitch::kHidden) == 2,
              "written by the script");

oxlun::ByteSpan Span(const std::uint8_t* doc, std::size_t len) { return oxlun::ByteSpan(doc, len); }

// Beside the document, a composite takes the page's rows and the face's
// buffer for one layer at a time.
bool CompositeFits(std::uint32_t width, std::uint32_t height) {
  std::size_t layer = 0;
  if (!oxlun::LayerBufferBytes(width, height, layer)) return false;
  const std::uint64_t needed = std::uint64_t{width} * height * 4 + layer;
  const std::uint64_t limit = emscripten_get_heap_max();
  const std::uint64_t used = static_cast<std::uint64_t>(mallinfo().uordblks);
  return used <= limit && needed <= limit - used;
}

// A record with rows of that size, or with 4 and no rows when memory can't be had.
WebPicture* NewPicture(ResultCode code, std::uint32_t width, std::uint32_t height) {
  auto* picture = static_cast<WebPicture*>(std::calloc(1, sizeof(WebPicture)));
  if (picture == nullptr) return nullptr;
  picture->code = oxlun::ToInt(code);
  if (code != ResultCode::kSuccess || width == 0 || height == 0) return picture;
  picture->rgba = static_cast<std::uint8_t*>(std::malloc(std::size_t{width} * height * 4));
  if (picture->rgba == nullptr) {
    picture->code = oxlun::ToInt(ResultCode::kOutOfMemory);
    return picture;
  }
  picture->width = width;
  picture->height = height;
  return picture;
}

oxlun::PixelRows RowsOf(const WebPicture& picture) {
  return oxlun::PixelRows{picture.rgba, static_cast<std::ptrdiff_t>(picture.width) * 4, picture.width,
                          picture.height, oxlun::ChannelOrder::kRgba};
}

void DropRows(WebPicture& picture) {
  std::free(picture.rgba);
  picture.rgba = nullptr;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE std::int32_t OxlunWebDescribe(const std::uint8_t* doc, std::size_t len,
                                                   WebDescription* out) {
  *out = WebDescription{};
  oxlun::DocumentHeader header;
  const ResultCode code = oxlun::ReadHeader(Span(doc, len), header);
  if (code != ResultCode::kSuccess) return oxlun::ToInt(code);
  *out = WebDescription{header.width, header.height, header.layerCount,
                        CompositeFits(header.width, header.height) ? 1u : 0u};
  return oxlun::ToInt(code);
}

EMSCRIPTEN_KEEPALIVE std::int32_t OxlunWebReadLayers(const std::uint8_t* doc, std::size_t len,
                                                     oxlun::LayerInfo* out, std::uint32_t capacity,
                                                     std::uint32_t* count) {
  return oxlun::ToInt(oxlun::ReadLayers(Span(doc, len), {out, capacity}, *count));
}

EMSCRIPTEN_KEEPALIVE WebPicture* OxlunWebComposite(const std::uint8_t* doc, std::size_t len,
                                                   const oxlun::LayerSwitch* switches,
                                                   std::uint32_t switchCount) {
  oxlun::DocumentHeader header;
  const ResultCode code = oxlun::ReadHeader(Span(doc, len), header);
  WebPicture* picture = NewPicture(code, header.width, header.height);
  if (picture == nullptr || picture->code != 0) return picture;
  // A painted composite's alpha is 255; a refused one leaves the rows as they were.
  if (picture->rgba != nullptr) picture->rgba[3] = 0;
  const double start = emscripten_get_now();
  picture->code = oxlun::ToInt(
      oxlun::Composite(Span(doc, len), oxlun::Limits{}, {switches, switchCount}, RowsOf(*picture)));
  picture->milliseconds = emscripten_get_now() - start;
  if (picture->rgba != nullptr && picture->rgba[3] != 0xFF) DropRows(*picture);
  return picture;
}

EMSCRIPTEN_KEEPALIVE WebPicture* OxlunWebPreview(const std::uint8_t* doc, std::size_t len) {
  oxlun::PictureSize size;
  const ResultCode code = oxlun::ReadPreviewSize(Span(doc, len), size);
  WebPicture* picture = NewPicture(code, size.width, size.height);
  if (picture == nullptr || picture->rgba == nullptr) return picture;
  picture->code = oxlun::ToInt(oxlun::CopyPreviewInto(Span(doc, len), RowsOf(*picture)));
  if (picture->code != 0) DropRows(*picture);
  return picture;
}

EMSCRIPTEN_KEEPALIVE void OxlunWebFreePicture(WebPicture* picture) {
  if (picture == nullptr) return;
  std::free(picture->rgba);
  std::free(picture);
}

EMSCRIPTEN_KEEPALIVE const char* OxlunWebResultText(std::int32_t code) {
  return oxlun::ResultText(static_cast<ResultCode>(code));
}

EMSCRIPTEN_KEEPALIVE std::int32_t OxlunWebScale(const WebPicture* picture, std::uint8_t* out,
                                                std::uint32_t width, std::uint32_t height) {
  if (picture == nullptr || picture->rgba == nullptr || out == nullptr || width == 0 || height == 0 ||
      width > picture->width || height > picture->height) {
    return oxlun::ToInt(ResultCode::kInvalidArgument);
  }
  const std::uint32_t sourceWidth = picture->width;
  const std::uint32_t sourceHeight = picture->height;
  // Where each column's block starts, and one past the last; then a sum per
  // channel of a row of blocks.
  auto* starts = static_cast<std::uint32_t*>(std::malloc((std::size_t{width} + 1) * sizeof(std::uint32_t)));
  auto* sums = static_cast<std::uint64_t*>(std::malloc(std::size_t{width} * 3 * sizeof(std::uint64_t)));
  if (starts == nullptr || sums == nullptr) {
    std::free(starts);
    std::free(sums);
    return oxlun::ToInt(ResultCode::kOutOfMemory);
  }
  // Source pixel x falls in the block x × width / sourceWidth.
  const auto first = [](std::uint32_t block, std::uint32_t source, std::uint32_t blocks) {
    return static_cast<std::uint32_t>((std::uint64_t{block} * source + blocks - 1) / blocks);
  };
  for (std::uint32_t x = 0; x <= width; ++x) starts[x] = first(x, sourceWidth, width);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t top = first(y, sourceHeight, height);
    const std::uint32_t bottom = first(y + 1, sourceHeight, height);
    std::memset(sums, 0, std::size_t{width} * 3 * sizeof(std::uint64_t));
    for (std::uint32_t row = top; row < bottom; ++row) {
      const std::uint8_t* in = picture->rgba + std::size_t{row} * sourceWidth * 4;
      for (std::uint32_t x = 0; x < width; ++x) {
        // A block's part of one row: at most 65535 pixels of 255.
        std::uint32_t red = 0, green = 0, blue = 0;
        for (const std::uint8_t* p = in + std::size_t{starts[x]} * 4; p < in + std::size_t{starts[x + 1]} * 4; p += 4) {
          red += p[0];
          green += p[1];
          blue += p[2];
        }
        sums[x * 3] += red;
        sums[x * 3 + 1] += green;
        sums[x * 3 + 2] += blue;
      }
    }
    std::uint8_t* o = out + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x, o += 4) {
      const std::uint64_t count = std::uint64_t{bottom - top} * (starts[x + 1] - starts[x]);
      for (std::size_t c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>((sums[x * 3 + c] + count / 2) / count);
      o[3] = 0xFF;
    }
  }
  std::free(starts);
  std::free(sums);
  return oxlun::ToInt(ResultCode::kSuccess);
}

EMSCRIPTEN_KEEPALIVE std::uint32_t OxlunWebBytesInUse() {
  return static_cast<std::uint32_t>(mallinfo().uordblks);
}

}  // extern "C"

#include "document/preview.h"

#include "document/face.h"
#include "document/output_bitmap.h"
#include "document/pixel_convert.h"

namespace oxlun {
namespace {

// Bottom-up 24-bit rows of RowStride(width): the displayed top row is the last.
PixelRows BitmapRows(std::uint8_t* rows, std::uint32_t width, std::uint32_t height) {
  const auto stride = static_cast<std::ptrdiff_t>(RowStride(width));
  return PixelRows{rows + (static_cast<std::ptrdiff_t>(height) - 1) * stride, -stride, width, height,
                   ChannelOrder::kBgr};
}

}  // namespace

void CopyPreview(ByteSpan pixels, std::uint8_t* rows, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return;
  CopyPreviewPixels(pixels.data(), BitmapRows(rows, width, height));
}

ResultCode ExtractPreview(DocumentView view, platform::HostBlock* bitsSlot,
                          platform::HostBlock* infoSlot) {
  if (!HasPrefix(view)) return ResultCode::kCorruptData;
  // Checked before anything is allocated: whether one is stored, and that
  // its pixels lie inside the document.
  PictureSize size;
  ResultCode code = ReadPreviewSize(view.bytes, size);
  if (code != ResultCode::kSuccess) return code;

  OutputBitmap bitmap;
  code = CreateOutputBitmap(size.width, size.height, 0, bitsSlot, infoSlot, bitmap);
  if (code != ResultCode::kSuccess) return code;
  if (bitmap.rows != nullptr && size.width != 0 && size.height != 0) {
    code = CopyPreviewInto(view.bytes, BitmapRows(bitmap.rows, size.width, size.height));
  }
  FinishOutputBitmap(bitmap);
  return code;
}

}  // namespace oxlun

#include "document/preview.h"

#include "document/output_bitmap.h"

namespace oxlun {

void CopyPreview(ByteSpan pixels, std::uint8_t* rows, std::uint32_t width, std::uint32_t height) {
  const std::size_t stride = static_cast<std::size_t>(RowStride(width));
  const std::uint8_t* src = pixels.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* dst = rows + y * stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      dst += 3;
      src += 4;
    }
  }
}

ResultCode ExtractPreview(DocumentView view, platform::HostBlock* bitsSlot,
                          platform::HostBlock* infoSlot) {
  if (!HasPrefix(view)) return ResultCode::kCorruptData;
  PreviewBlock preview;
  ResultCode code = GetPreviewBlock(view, preview);
  if (code != ResultCode::kSuccess) return code;
  if (preview.length == 0) return ResultCode::kNotSupported;

  // M is not trusted for the size: the copy takes width × height pixels,
  // which must lie inside the document before anything is allocated.
  std::uint64_t pixelCount = 0;
  std::uint64_t byteCount = 0;
  ByteSpan pixels;
  if (!CheckedMul(preview.width, preview.height, pixelCount) ||
      !CheckedMul(pixelCount, 4, byteCount) ||
      !BoundedReader(view.bytes).Slice(preview.pixelsOffset, byteCount, pixels)) {
    return ResultCode::kCorruptData;
  }

  OutputBitmap bitmap;
  code = CreateOutputBitmap(preview.width, preview.height, 0, bitsSlot, infoSlot, bitmap);
  if (code != ResultCode::kSuccess) return code;
  if (bitmap.rows != nullptr) CopyPreview(pixels, bitmap.rows, preview.width, preview.height);
  FinishOutputBitmap(bitmap);
  return ResultCode::kSuccess;
}

}  // namespace oxlun

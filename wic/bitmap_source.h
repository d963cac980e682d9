// A bitmap the library handed over, as WIC's top-down 24bppBGR pixels; and
// the stored preview as a bitmap source of its own.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <cstdint>

#include "hosts/bitmap_rows.h"
#include "hosts/host_bitmap.h"

namespace oxlun::wic {

constexpr double kDpi = 96.0;

// Checks a CopyPixels request against a picture of width × height before
// anything is written, and gives the rectangle it names.
HRESULT CheckCopyRequest(std::uint32_t width, std::uint32_t height, const WICRect* rc, UINT stride,
                         UINT bufferSize, const BYTE* buffer, PixelRect& rect);

// The two blocks of one picture and their shape, read once.
struct PictureBlocks {
  HostBitmap bitmap;
  BitmapShape shape;
};

// Takes the blocks a picture export stored and reads their header; a header
// other than the library's promise is corrupt data.
HRESULT AcceptBlocks(std::int32_t code, PictureBlocks& blocks);

// Copies a checked rectangle, the bits block locked while it is read.
HRESULT CopyCheckedRect(const PictureBlocks& blocks, PixelRect rect, UINT stride, BYTE* buffer);

// The preview a document stores, or the HRESULT saying why there is none.
HRESULT CreatePreviewSource(const std::uint8_t* document, std::size_t size, IWICBitmapSource** out);

}  // namespace oxlun::wic

// The picture handed to the host: a 40-byte BITMAPINFOHEADER block and a block
// of bottom-up 24-bit BGR rows padded to four bytes, both the host's to free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "document/result_code.h"
#include "platform/platform.h"

namespace oxlun {

constexpr std::size_t kBitmapHeaderSize = 40;

// width × 3 rounded up to a multiple of 4.
constexpr std::uint64_t RowStride(std::uint32_t width) {
  return (static_cast<std::uint64_t>(width) * 3 + 3) & ~std::uint64_t{3};
}

struct OutputBitmap {
  platform::HostBlock* infoSlot = nullptr;
  platform::HostBlock* bitsSlot = nullptr;
  std::uint8_t* header = nullptr;  // locked header block
  std::uint8_t* rows = nullptr;    // locked bits block; null when it is empty
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t rowStride = 0;
};

// Allocates both blocks into the host's slots, writes the header and fills the
// rows with white; `spare` bytes after the last row are left as allocated.
// On 4 the bits slot holds null and the info slot is untouched when the bits
// block failed; when the header block failed both slots hold null and
// nothing stays allocated.
ResultCode CreateOutputBitmap(std::uint32_t width, std::uint32_t height, std::size_t spare,
                              platform::HostBlock* bitsSlot, platform::HostBlock* infoSlot,
                              OutputBitmap& out);

// Unlocks both blocks, header first. The handles stay in the host's slots.
void FinishOutputBitmap(const OutputBitmap& bitmap);

}  // namespace oxlun

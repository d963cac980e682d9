/*
 * Sets up the two host memory blocks that carry a picture, header and pixel rows, and locks them
 * for writing. CreateOutputBitmap checks the sizes before it allocates and fills the OutputBitmap
 * only on success. The caller writes its rows through that struct, then passes it to
 * FinishOutputBitmap, which reads the handles back through the slots, so these must still hold
 * them.
 */
#include "document/output_bitmap.h"

#include <cstring>

#include "document/bounded_reader.h"
#include "document/little_endian.h"

namespace oxlun {
namespace {

void WriteBitmapHeader(std::uint8_t* p, std::uint32_t width, std::uint32_t height) {
  std::memset(p, 0, kBitmapHeaderSize);
  PutU32(p + 0, kBitmapHeaderSize);
  PutU32(p + 4, width);
  PutU32(p + 8, height);  // positive: bottom row first
  PutU16(p + 12, 1);      // planes
  PutU16(p + 14, 24);     // bits per pixel; compression and the rest stay 0
}

// Gives the bits block back so the host never holds a handle it does not expect.
ResultCode ReleaseBoth(platform::HostBlock* bitsSlot, platform::HostBlock* infoSlot) {
  // Reached only once the bits block exists, so just the header handle can be null here.
  if (*infoSlot != nullptr) platform::FreeHostBlock(*infoSlot);
  platform::FreeHostBlock(*bitsSlot);
  *infoSlot = nullptr;
  *bitsSlot = nullptr;
  return ResultCode::kOutOfMemory;
}

}  // namespace

ResultCode CreateOutputBitmap(std::uint32_t width, std::uint32_t height, std::size_t spare,
                              platform::HostBlock* bitsSlot, platform::HostBlock* infoSlot,
                              OutputBitmap& out) {
  const std::uint64_t stride = RowStride(width);
  std::uint64_t rowBytes = 0;
  std::uint64_t total = 0;
  std::size_t rowSize = 0;
  std::size_t totalSize = 0;
  // Refuses sizes that overflow 64 bits or size_t, since a wrapped total would allocate too little
  // for the rows.
  if (!CheckedMul(stride, height, rowBytes) || !CheckedAdd(rowBytes, spare, total) ||
      !ToSize(rowBytes, rowSize) || !ToSize(total, totalSize)) {
    *bitsSlot = nullptr;
    return ResultCode::kOutOfMemory;
  }

  *bitsSlot = platform::AllocateHostBlock(totalSize);
  if (*bitsSlot == nullptr) return ResultCode::kOutOfMemory;
  *infoSlot = platform::AllocateHostBlock(kBitmapHeaderSize);
  if (*infoSlot == nullptr) return ReleaseBoth(bitsSlot, infoSlot);

  std::uint8_t* header = platform::LockHostBlock(*infoSlot);
  if (header == nullptr) return ReleaseBoth(bitsSlot, infoSlot);
  WriteBitmapHeader(header, width, height);

  std::uint8_t* rows = nullptr;
  // Zero width or height with no spare leaves nothing to lock; the null rows pointer then makes
  // FinishOutputBitmap skip that unlock.
  if (totalSize != 0) {
    rows = platform::LockHostBlock(*bitsSlot);
    if (rows == nullptr) {
      platform::UnlockHostBlock(*infoSlot);
      return ReleaseBoth(bitsSlot, infoSlot);
    }
    std::memset(rows, 0xFF, rowSize);
  }

  out.infoSlot = infoSlot;
  out.bitsSlot = bitsSlot;
  out.header = header;
  out.rows = rows;
  out.width = width;
  out.height = height;
  out.rowStride = static_cast<std::size_t>(stride);
  return ResultCode::kSuccess;
}

void FinishOutputBitmap(const OutputBitmap& bitmap) {
  platform::UnlockHostBlock(*bitmap.infoSlot);
  if (bitmap.rows != nullptr) platform::UnlockHostBlock(*bitmap.bitsSlot);
}

}  // namespace oxlun

/*
 * Creates bitmaps and inspects the two host blocks that land in a pair of slots: pixel rows with
 * any spare bytes behind them, and a 40-byte header. After a successful create the blocks are read
 * first and the bitmap is finished last. The failure tests compare the slots with null or their
 * starting values, which shows how far the call got.
 */
#include "document/output_bitmap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/fault_seam.h"
#include "tests/cases/bitmap.h"
#include "tests/host_slots.h"

namespace oxlun {
namespace {

using platform::HostBlock;

using Slots = testing::HostSlots;
// A slot that still equals its starting value was left alone, which differs from one the call
// cleared to null.
const HostBlock kInfoBefore = Slots::kInfoBefore;
const HostBlock kBitsBefore = Slots::kBitsBefore;

TEST(OutputBitmap, RowsStartWhiteFillIncluded) {
  // A row takes 3 bytes a pixel, rounded up to a multiple of 4: width 3 needs 9 bytes and gets 12,
  // width 4 needs exactly 12, width 5 needs 15 and gets 16.
  struct Case {
    std::uint32_t width;
    std::size_t rowStride;
  } cases[] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}};
  for (const Case& c : cases) {
    for (std::size_t spare : {0u, 4u}) {
      SCOPED_TRACE(::testing::Message() << "width " << c.width << " spare " << spare);
      Slots slots;
      OutputBitmap bitmap;
      ASSERT_EQ(CreateOutputBitmap(c.width, 3, spare, &slots.bits, &slots.info, bitmap),
                ResultCode::kSuccess);
      EXPECT_EQ(RowStride(c.width), c.rowStride);
      EXPECT_EQ(bitmap.rowStride, c.rowStride);
      EXPECT_EQ(bitmap.rows, slots.bits);  // natively a handle is the block's address
      const auto* rows = static_cast<const std::uint8_t*>(slots.bits);
      EXPECT_EQ(std::vector<std::uint8_t>(rows, rows + c.rowStride * 3),
                std::vector<std::uint8_t>(c.rowStride * 3, 0xFF));
      FinishOutputBitmap(bitmap);
    }
  }
}

TEST(OutputBitmap, HeaderFields) {
  for (std::uint32_t width : {1u, 300u, 65535u}) {
    Slots slots;
    OutputBitmap bitmap;
    ASSERT_EQ(CreateOutputBitmap(width, 2, 4, &slots.bits, &slots.info, bitmap),
              ResultCode::kSuccess);
    const auto* header = static_cast<const std::uint8_t*>(slots.info);
    EXPECT_EQ(std::vector<std::uint8_t>(header, header + 40), cases::BitmapHeader(width, 2)) << width;
    FinishOutputBitmap(bitmap);
  }
}

TEST(OutputBitmap, NoRows) {
  // Height 0 with spare bytes: a block of only those.
  Slots spare;
  OutputBitmap bitmap;
  ASSERT_EQ(CreateOutputBitmap(7, 0, 4, &spare.bits, &spare.info, bitmap), ResultCode::kSuccess);
  EXPECT_NE(spare.bits, nullptr);
  EXPECT_NE(bitmap.rows, nullptr);
  FinishOutputBitmap(bitmap);

  // No rows and no spare bytes: an empty block is still a block.
  for (auto [width, height] : {std::pair{0u, 5u}, std::pair{5u, 0u}}) {
    Slots empty;
    ASSERT_EQ(CreateOutputBitmap(width, height, 0, &empty.bits, &empty.info, bitmap),
              ResultCode::kSuccess);
    EXPECT_NE(empty.bits, nullptr);
    EXPECT_NE(empty.bits, kBitsBefore);
    // With zero bytes to hold, the handle and the row address part ways: the slot gets a handle,
    // but there is no row to point at.
    EXPECT_EQ(bitmap.rows, nullptr);
    const auto* header = static_cast<const std::uint8_t*>(empty.info);
    EXPECT_EQ(std::vector<std::uint8_t>(header, header + 40), cases::BitmapHeader(width, height));
    FinishOutputBitmap(bitmap);
  }
}

TEST(OutputBitmap, AllocationFailures) {
  struct Case {
    const char* name;
    int nth;  // which host block request fails
    // Bits are requested before the header, so a failed first request leaves this slot untouched,
    // while a failed second one clears it.
    HostBlock info;
  } cases[] = {
      {"bits block", 1, kInfoBefore},
      // The bits block is given back too: the host gets no handle it doesn't expect.
      {"header block", 2, nullptr},
  };
  for (const Case& c : cases) {
    Slots slots;
    OutputBitmap bitmap;
    platform::ArmFault(platform::Fault::kHostBlock, c.nth);
    EXPECT_EQ(CreateOutputBitmap(4, 4, 4, &slots.bits, &slots.info, bitmap),
              ResultCode::kOutOfMemory)
        << c.name;
    // Disarmed before the next case arms its own count; the expectation above doesn't return on
    // failure, so this line is still reached.
    platform::DisarmFaults();
    EXPECT_EQ(slots.bits, nullptr) << c.name;
    EXPECT_EQ(slots.info, c.info) << c.name;
  }
}

// The last case needs no rounding: 2863311532 × 3 is 8589934596, already a multiple of 4, so the
// product itself still fits and the addition needs its own check.
TEST(OutputBitmap, SizesThatCannotBeRepresented) {
  struct Case {
    std::uint32_t width, height;
    std::size_t spare;
  } cases[] = {
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0},  // rowStride × height past 64 bits
      {0xFFFFFFFFu, 0xFFFFFFFFu, 4},
      {2863311532u, 2147483647u, 4},  // rowStride × height is 2^64 − 4; the spare bytes overflow
  };
  for (const Case& c : cases) {
    Slots slots;
    OutputBitmap bitmap;
    EXPECT_EQ(CreateOutputBitmap(c.width, c.height, c.spare, &slots.bits, &slots.info, bitmap),
              ResultCode::kOutOfMemory);
    EXPECT_EQ(slots.bits, nullptr);
    EXPECT_EQ(slots.info, kInfoBefore);
  }
}

}  // namespace
}  // namespace oxlun

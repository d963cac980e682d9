/*
 * Pins down the edges of the overflow-checked arithmetic and the bounded reader: the last value or
 * offset accepted, the first refused, and what a refusal leaves behind.
 */
#include "document/bounded_reader.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace oxlun {
namespace {

TEST(CheckedArithmetic, RefusesWhatWouldWrap) {
  // The boundaries sit side by side: UINT64_MAX - 5 plus 5 lands exactly on the maximum and 6
  // wraps, while 2^32 * 2^31 is 2^63 and 2^32 * 2^32 no longer fits.
  struct Case {
    std::uint64_t a, b;
    bool addFits, mulFits;
  } cases[] = {
      {0, 0, true, true},
      {UINT64_MAX, 0, true, true},
      {UINT64_MAX, 1, false, true},
      {UINT64_MAX, 2, false, false},
      {UINT64_MAX - 5, 5, true, false},
      {UINT64_MAX - 5, 6, false, false},
      {std::uint64_t{1} << 32, std::uint64_t{1} << 31, true, true},
      {std::uint64_t{1} << 32, std::uint64_t{1} << 32, true, false},
      {0, UINT64_MAX, true, true},
  };
  for (const Case& c : cases) {
    std::uint64_t sum = 7, product = 7;
    EXPECT_EQ(CheckedAdd(c.a, c.b, sum), c.addFits) << c.a << " + " << c.b;
    EXPECT_EQ(CheckedMul(c.a, c.b, product), c.mulFits) << c.a << " * " << c.b;
    if (c.addFits) EXPECT_EQ(sum, c.a + c.b);
    if (c.mulFits) EXPECT_EQ(product, c.a * c.b);
  }
}

TEST(BoundedReader, ReadsLittleEndianInsideAndRefusesPastTheEnd) {
  const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  BoundedReader reader(ByteSpan(bytes, sizeof bytes));
  std::uint32_t v = 0;
  ASSERT_TRUE(reader.ReadU32(1, v));
  EXPECT_EQ(v, 0x05040302u);  // at any offset, no alignment
  // The 16-bit read must replace all of v, clearing the upper half left by the read before.
  ASSERT_TRUE(reader.ReadU16(3, v));
  EXPECT_EQ(v, 0x0504u);

  v = 0xDEAD;
  EXPECT_FALSE(reader.ReadU32(2, v));  // one byte short
  EXPECT_FALSE(reader.ReadU16(4, v));
  // UINT64_MAX - 1 plus 4 wraps to 2, which a plain end <= size test would accept.
  EXPECT_FALSE(reader.ReadU32(UINT64_MAX - 1, v));  // an offset whose end wraps
  EXPECT_EQ(v, 0xDEADu);                              // a refusal writes nothing

  ByteSpan slice;
  EXPECT_TRUE(reader.Slice(5, 0, slice));  // empty, at the very end
  EXPECT_TRUE(slice.empty());
  EXPECT_FALSE(reader.Slice(6, 0, slice));
  EXPECT_FALSE(reader.Slice(1, UINT64_MAX, slice));
  ASSERT_TRUE(reader.Slice(1, 4, slice));
  // The slice points into the original array, not a copy.
  EXPECT_EQ(slice.data(), bytes + 1);
  EXPECT_EQ(slice.size(), 4u);
}

TEST(BoundedReader, AnEmptyViewHoldsNothing) {
  // Braces matter: ByteSpan() here would declare a function.
  BoundedReader reader(ByteSpan{});
  std::uint8_t b = 0;
  EXPECT_FALSE(reader.ReadU8(0, b));
  EXPECT_FALSE(reader.Matches(0, "Q", 1));
  EXPECT_TRUE(reader.Fits(0, 0));
}

}  // namespace
}  // namespace oxlun

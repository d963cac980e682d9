#include "document/zlib_rules.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace oxlun {
namespace {

// Deflate's bit order: each byte's least significant bit first. Past the end
// the reader supplies zero bytes and counts them, and gives up after a
// buffer's worth, so a walk over garbage still ends.
class Bits {
 public:
  explicit Bits(ByteSpan bytes) : next_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  // At least 56 bits to peek at; false once the walk has run far past the end.
  bool Refill() {
    if (end_ - next_ >= 8) {
      RefillFrom8();
      return true;
    }
    while (count_ < 56) {
      if (next_ != end_) {
        buffer_ |= std::uint64_t{*next_++} << count_;
      } else {
        ++padding_;
      }
      count_ += 8;
    }
    return padding_ <= 8;
  }
  // Two refills from here need no check for the end.
  bool Roomy() const { return end_ - next_ >= 16; }
  // With 8 bytes or more left: tops the buffer up to 56 to 63 bits. All 64
  // bits of the buffer are then the stream's, and stay so, shifted, while
  // bits are dropped.
  void RefillFrom8() {
    std::uint64_t word;
    std::memcpy(&word, next_, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    buffer_ |= word << count_;
    next_ += (63 - count_) >> 3;
    count_ |= 56;
  }
  std::uint64_t Peek() const { return buffer_; }
  // The next bits under a table's mask.
  std::uint32_t Index(std::uint32_t mask) const { return static_cast<std::uint32_t>(buffer_) & mask; }
  void Drop(std::uint32_t n) {
    buffer_ >>= n;
    count_ -= n;
  }
  std::uint32_t Take(std::uint32_t n) {
    const auto value = static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << n) - 1));
    Drop(n);
    return value;
  }
  // Nothing past the end was taken.
  bool WithinBytes() const { return padding_ <= count_ / 8; }

  // A stored block: to the next byte boundary, then past LEN, NLEN and LEN bytes.
  bool SkipStored() {
    Drop(count_ & 7);
    if (!WithinBytes()) return false;
    const std::uint8_t* at = next_ - (count_ / 8 - padding_);
    buffer_ = 0;
    count_ = 0;
    padding_ = 0;
    if (end_ - at < 4) return false;
    const std::uint32_t length = GetU16(at);
    if ((length ^ GetU16(at + 2)) != 0xFFFF) return false;
    at += 4;
    if (static_cast<std::size_t>(end_ - at) < length) return false;
    next_ = at + length;
    return true;
  }

 private:
  const std::uint8_t* next_;
  const std::uint8_t* end_;
  std::uint64_t buffer_ = 0;
  std::uint32_t count_ = 0;    // bits in buffer_ that may be taken
  std::uint32_t padding_ = 0;  // zero bytes supplied past the end
};

// A table entry: the bits to take (the codeword and any extra bits that
// follow it) and what the codeword stands for. A literal has no flags, and
// neither has a whole match (length and distance) that one lookup resolves.
// Distance entries also hold their codeword's length, at kCodeShift.
constexpr std::uint32_t kTakeMask = 0x3F;
constexpr std::uint32_t kLength = 1u << 6;   // a match length; a distance follows
constexpr std::uint32_t kEnd = 1u << 7;      // end of block
constexpr std::uint32_t kRefused = 1u << 8;  // zlib refuses this codeword
constexpr std::uint32_t kLong = 1u << 9;     // longer than the table: decode from the counts
constexpr std::uint32_t kCodeShift = 16;

enum class Kind { kPrecode, kLitLen, kDistance };

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

std::uint32_t EntryFor(Kind kind, std::uint32_t symbol, std::uint32_t length) {
  switch (kind) {
    case Kind::kPrecode:
      return symbol << 16 | length;
    case Kind::kLitLen:
      if (symbol < 256) return length;
      if (symbol == 256) return kEnd | length;
      if (symbol > 285) return kRefused;  // 286 and 287, in a fixed block
      return kLength | (length + kLengthExtra[symbol - 257]);
    case Kind::kDistance:
      if (symbol > 29) return kRefused;  // 30 and 31, in a fixed block
      return length << kCodeShift | (length + kDistanceExtra[symbol]);
  }
  return kRefused;
}

constexpr std::array<std::uint8_t, 256> kReversed = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = 0;
    for (unsigned bit = 0; bit < 8; ++bit) r |= ((i >> bit) & 1u) << (7 - bit);
    table[i] = static_cast<std::uint8_t>(r);
  }
  return table;
}();

// A codeword as deflate sends it: its first bit lowest.
std::uint32_t Reversed(std::uint32_t code, std::uint32_t length) {
  const std::uint32_t r16 = std::uint32_t{kReversed[code & 0xFF]} << 8 | kReversed[(code >> 8) & 0xFF];
  return r16 >> (16 - length);
}

// A Huffman code as zlib builds it: a table for its first `bits` bits, and
// the counts and symbols in codeword order for the rare longer codewords.
template <std::uint32_t kMaxBits, std::uint32_t kSymbols>
struct Code {
  Kind kind = Kind::kPrecode;
  std::uint32_t bits = 0;
  std::uint32_t mask = 0;
  std::array<std::uint16_t, 16> count{};
  std::array<std::uint16_t, kSymbols> symbol{};
  std::array<std::uint32_t, std::size_t{1} << kMaxBits> table{};

  // zlib refuses an over-subscribed code, and an incomplete one unless it is
  // a literal/length or distance code of a single one-bit codeword (whose
  // other bit then stays refused). An empty distance code refuses any match.
  bool Build(Kind codeKind, const std::uint8_t* lengths, std::uint32_t n) {
    kind = codeKind;
    count.fill(0);
    for (std::uint32_t s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    std::uint32_t longest = 15;
    while (longest > 0 && count[longest] == 0) --longest;
    if (longest == 0) {
      if (kind == Kind::kPrecode) return false;  // every length would be 0: no end of block
      bits = 0;
      mask = 0;
      table[0] = kRefused;
      return true;
    }
    std::int32_t left = 1;
    for (std::uint32_t len = 1; len <= 15; ++len) {
      left = left * 2 - count[len];
      if (left < 0) return false;
    }
    if (left > 0 && (kind == Kind::kPrecode || longest != 1)) return false;

    // A literal/length table is as wide as it can be, so that a match's
    // distance codeword mostly falls within it too.
    bits = kind == Kind::kLitLen ? kMaxBits : std::min(kMaxBits, longest);
    mask = (1u << bits) - 1;
    std::fill(table.begin(), table.begin() + (std::size_t{1} << bits), kRefused);
    std::array<std::uint32_t, 16> next{};  // the next codeword of each length
    std::array<std::uint32_t, 16> offset{};
    std::uint32_t code = 0;
    for (std::uint32_t len = 1; len <= 15; ++len) {
      code = (code + count[len - 1]) << 1;
      next[len] = code;
      offset[len] = offset[len - 1] + count[len - 1];
    }
    for (std::uint32_t s = 0; s < n; ++s) {
      const std::uint32_t len = lengths[s];
      if (len == 0) continue;
      symbol[offset[len]++] = static_cast<std::uint16_t>(s);
      const std::uint32_t reversed = Reversed(next[len]++, len);
      if (len <= bits) {
        const std::uint32_t entry = EntryFor(kind, s, len);
        for (std::uint32_t i = reversed; i <= mask; i += 1u << len) table[i] = entry;
      } else {
        table[reversed & mask] = kLong;
      }
    }
    return true;
  }

  // The entry for the codeword at the start of `peeked`, one lookup but for
  // codewords longer than the table.
  std::uint32_t Decode(std::uint64_t peeked) const {
    const std::uint32_t entry = table[static_cast<std::uint32_t>(peeked) & mask];
    return entry & kLong ? DecodeLong(peeked) : entry;
  }

  // Bit by bit from the counts: the canonical code's codewords of each length
  // follow those of the lengths before it.
  std::uint32_t DecodeLong(std::uint64_t peeked) const {
    std::uint32_t value = 0, first = 0, index = 0;
    for (std::uint32_t len = 1; len <= 15; ++len) {
      value |= static_cast<std::uint32_t>(peeked & 1);
      peeked >>= 1;
      if (value - first < count[len]) return EntryFor(kind, symbol[index + value - first], len);
      index += count[len];
      first = (first + count[len]) << 1;
      value <<= 1;
    }
    return kRefused;
  }
};

using LitLenCode = Code<11, 288>;
using DistanceCode = Code<8, 32>;
using Precode = Code<7, 19>;

// Turns each length entry whose distance codeword also lies within the
// table's bits into one entry for the whole match: nearly every match of a
// painting's streams, which then costs one lookup rather than two.
void ResolveMatches(LitLenCode& litlen, const DistanceCode& distance) {
  for (std::uint32_t i = 0; i <= litlen.mask; ++i) {
    const std::uint32_t entry = litlen.table[i];
    if ((entry & ~kTakeMask) != kLength) continue;
    const std::uint32_t taken = entry & kTakeMask;  // the length codeword and its extra bits
    if (taken >= litlen.bits) continue;
    const std::uint32_t far = distance.table[(i >> taken) & distance.mask];
    if (far & (kLong | kRefused)) continue;
    if (taken + (far >> kCodeShift) > litlen.bits) continue;
    litlen.table[i] = taken + (far & kTakeMask);
  }
}

// Most of a block, while 16 bytes of the stream remain. The next entry is
// looked up from the bits already there (each iteration drops 48 bits at
// most, so 16 of the 64 loaded remain) before the buffer is topped up,
// which keeps the refill out of the chain of lookups. Returns false when
// zlib refuses; `ended` once the block has ended.
bool WalkWhileRoomy(Bits& bits, const LitLenCode& litlen, const DistanceCode& distance,
                    bool& ended) {
  ended = false;
  if (!bits.Roomy()) return true;
  const std::uint32_t litlenMask = litlen.mask;
  const std::uint32_t distanceMask = distance.mask;
  bits.RefillFrom8();
  std::uint32_t entry = litlen.table[bits.Index(litlenMask)];
  while (bits.Roomy()) {
    if ((entry & ~kTakeMask) != 0) {
      if (entry & kLong) entry = litlen.DecodeLong(bits.Peek());
      if (entry & kRefused) return false;
      if (entry & kEnd) {
        bits.Drop(entry & kTakeMask);
        ended = true;
        return true;
      }
      if (entry & kLength) {
        bits.Drop(entry & kTakeMask);
        entry = distance.table[bits.Index(distanceMask)];
        if (entry & kLong) entry = distance.DecodeLong(bits.Peek());
        if (entry & kRefused) return false;
      }
    }
    bits.Drop(entry & kTakeMask);
    entry = litlen.table[bits.Index(litlenMask)];
    bits.RefillFrom8();
  }
  return true;
}

// One block's codewords to its end: most while the stream has room, the last
// ones near its end each checked.
bool WalkSymbolsIn(Bits& bits, const LitLenCode& litlen, const DistanceCode& distance) {
  bool ended = false;
  if (!WalkWhileRoomy(bits, litlen, distance, ended)) return false;
  if (ended) return true;
  for (;;) {
    if (!bits.Refill()) return false;
    std::uint32_t entry = litlen.table[bits.Index(litlen.mask)];
    if ((entry & ~kTakeMask) == 0) {
      bits.Drop(entry);
      continue;
    }
    if (entry & kLong) entry = litlen.DecodeLong(bits.Peek());
    if (entry & kRefused) return false;
    bits.Drop(entry & kTakeMask);
    if (entry & kEnd) return true;
    if ((entry & kLength) == 0) continue;  // a literal of a long codeword
    const std::uint32_t far = distance.Decode(bits.Peek());
    if (far & kRefused) return false;
    bits.Drop(far & kTakeMask);
  }
}

bool ReadDynamicCodes(Bits& bits, LitLenCode& litlen, DistanceCode& distance) {
  const std::uint32_t nlen = bits.Take(5) + 257;
  const std::uint32_t ndist = bits.Take(5) + 1;
  const std::uint32_t ncode = bits.Take(4) + 4;
  if (nlen > 286 || ndist > 30) return false;

  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                              11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::uint8_t codeLengths[19] = {};
  for (std::uint32_t i = 0; i < ncode; ++i) {
    if (i == 9 && !bits.Refill()) return false;
    codeLengths[kOrder[i]] = static_cast<std::uint8_t>(bits.Take(3));
  }
  Precode precode;
  if (!precode.Build(Kind::kPrecode, codeLengths, 19)) return false;

  std::uint8_t lengths[286 + 30];
  std::uint32_t have = 0;
  while (have < nlen + ndist) {
    if (!bits.Refill()) return false;
    const std::uint32_t entry = precode.Decode(bits.Peek());
    bits.Drop(entry & kTakeMask);
    const std::uint32_t symbol = entry >> 16;
    if (symbol < 16) {
      lengths[have++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t repeated = 0;
    std::uint32_t times = 0;
    if (symbol == 16) {
      if (have == 0) return false;
      repeated = lengths[have - 1];
      times = 3 + bits.Take(2);
    } else if (symbol == 17) {
      times = 3 + bits.Take(3);
    } else {
      times = 11 + bits.Take(7);
    }
    if (have + times > nlen + ndist) return false;  // libdeflate drops the excess
    std::fill(lengths + have, lengths + have + times, repeated);
    have += times;
  }
  if (lengths[256] == 0) return false;
  if (!litlen.Build(Kind::kLitLen, lengths, nlen) ||
      !distance.Build(Kind::kDistance, lengths + nlen, ndist)) {
    return false;
  }
  ResolveMatches(litlen, distance);
  return true;
}

void BuildFixedCodes(LitLenCode& litlen, DistanceCode& distance) {
  std::uint8_t lengths[288 + 32];
  std::fill(lengths, lengths + 144, 8);
  std::fill(lengths + 144, lengths + 256, 9);
  std::fill(lengths + 256, lengths + 280, 7);
  std::fill(lengths + 280, lengths + 288, 8);
  std::fill(lengths + 288, lengths + 320, 5);
  litlen.Build(Kind::kLitLen, lengths, 288);
  distance.Build(Kind::kDistance, lengths + 288, 32);
  ResolveMatches(litlen, distance);
}

// One block's codewords up to its end. A literal/length codeword and its
// distance take at most 20 + 28 bits, so one refill covers both. The reader
// is copied in and out so that its state stays in registers.
bool WalkSymbols(Bits& stream, const LitLenCode& litlen, const DistanceCode& distance) {
  Bits bits = stream;
  const bool ended = WalkSymbolsIn(bits, litlen, distance);
  stream = bits;
  return ended;
}

}  // namespace

bool ZlibTakes(ByteSpan blocks) {
  Bits bits(blocks);
  LitLenCode litlen;
  DistanceCode distance;
  bool fixedBuilt = false;
  for (;;) {
    if (!bits.Refill()) return false;
    const std::uint32_t last = bits.Take(1);
    const std::uint32_t type = bits.Take(2);
    if (type == 0) {
      if (!bits.SkipStored()) return false;
    } else {
      if (type == 1) {
        if (!fixedBuilt) BuildFixedCodes(litlen, distance);
        fixedBuilt = true;
      } else if (type == 2) {
        fixedBuilt = false;
        if (!ReadDynamicCodes(bits, litlen, distance)) return false;
      } else {
        return false;
      }
      if (!WalkSymbols(bits, litlen, distance)) return false;
    }
    if (last) return bits.WithinBytes();
  }
}

}  // namespace oxlun

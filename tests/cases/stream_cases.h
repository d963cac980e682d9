// Layer streams, clean and damaged in each way a zlib stream can be, with the
// verdict zlib's inflate gives each (success or corrupt) and what it inflates
// to. Some are streams libdeflate alone would take; the layer inflater must
// refuse them as zlib does. The native tests hold each verdict to zlib's and
// the inflater to it; the picture tables build a document around each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/document_builder.h"

namespace oxlun::cases {

struct StreamCase {
  std::string name;
  builder::Bytes stream;
  bool inflates;           // zlib's verdict: the stream ends well within the buffer
  builder::Bytes output;   // what it inflates to, when it does
  std::uint16_t width = 8;  // the picture whose layer buffer it is inflated into
  std::uint16_t height = 8;
};

// Deflate's bits, each value's least significant bit first, and Huffman
// codewords, their first bit first.
class DeflateBits {
 public:
  DeflateBits& Put(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
    return *this;
  }
  DeflateBits& Code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
    return *this;
  }
  DeflateBits& ByteAlign() {
    while (used_ != 0) Bit(0);
    return *this;
  }
  builder::Bytes Finish() {
    ByteAlign();
    return bytes_;
  }

 private:
  void Bit(std::uint32_t bit) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | bit << used_);
    used_ = (used_ + 1) % 8;
  }
  builder::Bytes bytes_;
  int used_ = 0;
};

inline std::uint32_t Adler32(const builder::Bytes& bytes) {
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : bytes) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

// A zlib stream around deflate blocks: a header (by default a valid one),
// the blocks, and the Adler-32 of what they inflate to.
inline builder::Bytes ZlibAround(const builder::Bytes& blocks, const builder::Bytes& output,
                                 std::uint8_t cmf = 0x78, std::uint8_t flg = 0x01) {
  builder::Bytes stream{cmf, flg};
  stream.insert(stream.end(), blocks.begin(), blocks.end());
  const std::uint32_t check = Adler32(output);
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<std::uint8_t>(check >> shift));
  return stream;
}

// The canonical codewords for a set of code lengths.
inline std::vector<std::uint32_t> CanonicalCodes(const std::vector<std::uint8_t>& lengths) {
  std::uint32_t count[16] = {}, next[16] = {};
  for (std::uint8_t len : lengths) ++count[len];
  count[0] = 0;
  for (std::uint32_t len = 1, code = 0; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<std::uint32_t> codes(lengths.size(), 0);
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  }
  return codes;
}

// A dynamic block's codes, from the code lengths of its literal/length and
// distance codes, and the codewords that follow.
class DynamicBlock {
 public:
  // One entry of the code lengths: a precode symbol and its extra bits.
  struct Step {
    std::uint32_t symbol;
    std::uint32_t extra = 0;
  };

  DynamicBlock(std::vector<std::uint8_t> litlen, std::vector<std::uint8_t> distance)
      : litlen_(std::move(litlen)), distance_(std::move(distance)),
        litlenCodes_(CanonicalCodes(litlen_)), distanceCodes_(CanonicalCodes(distance_)) {}

  // Each length as a precode symbol of its own.
  std::vector<Step> PlainSteps() const {
    std::vector<Step> steps;
    for (std::uint8_t len : litlen_) steps.push_back({len});
    for (std::uint8_t len : distance_) steps.push_back({len});
    return steps;
  }

  // The header: counts (nlen and ndist as declared, by default the lengths'
  // own), the precode lengths (by default a complete code over the symbols
  // the steps use), then the steps.
  void Header(DeflateBits& bits, bool last, const std::vector<Step>& steps,
              std::vector<std::uint8_t> precode = {}, std::uint32_t nlen = 0,
              std::uint32_t ndist = 0) const {
    if (nlen == 0) nlen = static_cast<std::uint32_t>(litlen_.size());
    if (ndist == 0) ndist = static_cast<std::uint32_t>(distance_.size());
    if (precode.empty()) {
      precode.assign(19, 0);
      std::vector<std::uint32_t> used;
      for (const Step& step : steps) {
        bool seen = false;
        for (std::uint32_t s : used) seen = seen || s == step.symbol;
        if (!seen) used.push_back(step.symbol);
      }
      // k symbols: 2^d - k of them one bit shorter, so the code is complete.
      std::uint32_t depth = 0;
      while ((1u << depth) < used.size()) ++depth;
      const std::uint32_t shorter = (1u << depth) - static_cast<std::uint32_t>(used.size());
      for (std::size_t i = 0; i < used.size(); ++i) {
        precode[used[i]] = static_cast<std::uint8_t>(i < shorter ? depth - 1 : depth);
      }
      if (used.size() == 1) {  // a second one-bit codeword, unused, keeps it complete
        precode[used[0]] = 1;
        precode[used[0] == 0 ? 1 : 0] = 1;
      }
    }
    bits.Put(last ? 1 : 0, 1).Put(2, 2).Put(nlen - 257, 5).Put(ndist - 1, 5).Put(15, 4);
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};
    for (std::uint8_t s : kOrder) bits.Put(precode[s], 3);
    const std::vector<std::uint32_t> codes = CanonicalCodes(precode);
    for (const Step& step : steps) {
      bits.Code(codes[step.symbol], precode[step.symbol]);
      if (step.symbol == 16) bits.Put(step.extra, 2);
      if (step.symbol == 17) bits.Put(step.extra, 3);
      if (step.symbol == 18) bits.Put(step.extra, 7);
    }
  }
  void Symbol(DeflateBits& bits, std::uint32_t s) const { bits.Code(litlenCodes_[s], litlen_[s]); }
  void Distance(DeflateBits& bits, std::uint32_t s) const {
    bits.Code(distanceCodes_[s], distance_[s]);
  }

 private:
  std::vector<std::uint8_t> litlen_, distance_;
  std::vector<std::uint32_t> litlenCodes_, distanceCodes_;
};

// Fixed-code codewords: literal/length symbols and 5-bit distance codes.
inline void FixedSymbol(DeflateBits& bits, std::uint32_t s) {
  if (s < 144) bits.Code(0x30 + s, 8);
  else if (s < 256) bits.Code(0x190 + s - 144, 9);
  else if (s < 280) bits.Code(s - 256, 7);
  else bits.Code(0xC0 + s - 280, 8);
}

inline std::vector<StreamCase> StreamCases() {
  using builder::Bytes;
  std::vector<StreamCase> cases;
  const Bytes noise = builder::NoiseBytes(8 * 8 * 4, 21);
  const Bytes clean = builder::Compress(noise);
  auto add = [&](std::string name, Bytes stream, bool inflates, Bytes output = {}) {
    cases.push_back({std::move(name), std::move(stream), inflates, std::move(output)});
  };

  // Whole streams and their ends.
  add("clean", clean, true, noise);
  add("stored blocks", builder::Compress(noise, 0), true, noise);
  Bytes after = clean;
  after.insert(after.end(), {0x12, 0x34, 0x56});
  add("bytes after the stream's end", after, true, noise);
  add("short", builder::Compress(Bytes(noise.begin(), noise.begin() + 37)), true,
      Bytes(noise.begin(), noise.begin() + 37));
  Bytes filling = builder::NoiseBytes(8 * 8 * 4 + 16, 22);
  add("filling the room after the pixels exactly", builder::Compress(filling), true, filling);
  add("one byte past the room", builder::Compress(builder::NoiseBytes(8 * 8 * 4 + 17, 23)), false);
  add("empty", {}, false);
  add("cut within the check", Bytes(clean.begin(), clean.end() - 1), false);
  add("cut within the blocks", Bytes(clean.begin(), clean.end() - 9), false);
  Bytes adler = clean;
  adler.back() ^= 1;
  add("wrong Adler-32", adler, false);

  // Headers.
  Bytes check = clean;
  check[1] ^= 1;
  add("header with a bad check value", check, false);
  Bytes window = clean;
  window[0] = 0x88;  // a 64 KiB window, with a matching check value
  window[1] = 0x1C;
  add("header asking for a 64 KiB window", window, false);
  Bytes method = clean;
  method[0] = 0x79;  // method 9, check value matched
  method[1] = 0x18;
  add("header naming another method", method, false);
  {
    Bytes dictionary{0x78, 0xBB, 0, 0, 0, 1};  // FDICT and a dictionary id
    dictionary.insert(dictionary.end(), clean.begin() + 2, clean.end());
    add("a preset dictionary", dictionary, false);
  }
  {
    // A 256-byte window, and a match from further back than that: one
    // inflate call into the whole buffer has always taken it.
    DeflateBits bits;
    bits.Put(1, 1).Put(1, 2);
    Bytes out;
    for (int i = 0; i < 300; ++i) {
      out.push_back(static_cast<std::uint8_t>(i * 7));
      FixedSymbol(bits, out.back());
    }
    FixedSymbol(bits, 258);                // length 4
    bits.Code(16, 5).Put(300 - 257, 7);   // distance 300: code 16 and 7 extra bits
    for (int i = 0; i < 4; ++i) out.push_back(out[out.size() - 300]);
    FixedSymbol(bits, 256);
    cases.push_back({"a 256-byte window and a match 300 bytes back",
                     ZlibAround(bits.Finish(), out, 0x08, 0x1D), true, out, 16, 8});
  }

  // Stored and fixed blocks.
  {
    DeflateBits bits;
    bits.Put(1, 1).Put(0, 2).ByteAlign().Put(3, 16).Put(0xFFFF ^ 4, 16).Put('a', 8).Put('b', 8).Put('c', 8);
    add("stored block whose length doesn't match its complement", ZlibAround(bits.Finish(), Bytes{'a', 'b', 'c'}), false);
  }
  {
    DeflateBits bits;
    bits.Put(1, 1).Put(3, 2).Put(0, 16);
    add("block type 3", ZlibAround(bits.Finish(), {}), false);
  }
  {
    DeflateBits bits;
    bits.Put(1, 1).Put(1, 2);
    FixedSymbol(bits, 'A');
    FixedSymbol(bits, 257);  // length 3
    bits.Code(1, 5);         // distance 2, with one byte behind
    FixedSymbol(bits, 256);
    add("a distance that reaches back before the start", ZlibAround(bits.Finish(), Bytes(4, 'A')), false);
  }
  {
    // libdeflate reads code 286 as length 258.
    DeflateBits bits;
    bits.Put(1, 1).Put(1, 2);
    FixedSymbol(bits, 'A');
    FixedSymbol(bits, 286);
    bits.Code(0, 5);
    FixedSymbol(bits, 256);
    cases.push_back({"fixed block with literal/length code 286",
                     ZlibAround(bits.Finish(), Bytes(259, 'A')), false, {}, 16, 8});
  }
  {
    // libdeflate reads distance code 30 as code 29: 24577 and up.
    DeflateBits bits;
    bits.Put(1, 1).Put(1, 2);
    FixedSymbol(bits, 'A');
    for (int i = 0; i < 96; ++i) {
      FixedSymbol(bits, 285);  // length 258
      bits.Code(0, 5);         // distance 1
    }
    FixedSymbol(bits, 257);  // length 3
    bits.Code(30, 5).Put(0, 13);
    FixedSymbol(bits, 256);
    cases.push_back({"fixed block with distance code 30",
                     ZlibAround(bits.Finish(), Bytes(1 + 96 * 258 + 3, 'A')), false, {}, 80, 80});
  }

  // Dynamic blocks: what each code may be. Lengths: 'A' and the end of block,
  // then a length-3 match.
  auto block = [&](std::vector<std::uint8_t> lens, std::vector<std::uint8_t> dist) {
    return DynamicBlock(std::move(lens), std::move(dist));
  };
  auto withLengths = [&](std::initializer_list<std::pair<int, int>> set, std::size_t n = 258) {
    std::vector<std::uint8_t> lens(n, 0);
    for (auto [s, len] : set) lens[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(len);
    return lens;
  };
  {
    const DynamicBlock b = block(withLengths({{'A', 1}, {256, 2}, {257, 2}}), {1});
    DeflateBits bits;
    b.Header(bits, true, b.PlainSteps());
    b.Symbol(bits, 'A');
    b.Symbol(bits, 257);
    bits.Code(0, 1);  // the distance code's one codeword: distance 1
    b.Symbol(bits, 256);
    add("distance code of one codeword", ZlibAround(bits.Finish(), Bytes(4, 'A')), true, Bytes(4, 'A'));
  }
  {
    const DynamicBlock b = block(withLengths({{'A', 1}, {256, 2}, {257, 2}}), {1});
    DeflateBits bits;
    b.Header(bits, true, b.PlainSteps());
    b.Symbol(bits, 'A');
    b.Symbol(bits, 257);
    bits.Code(1, 1);  // the codeword it doesn't have
    b.Symbol(bits, 256);
    add("distance code of one codeword read through its unused bit",
        ZlibAround(bits.Finish(), Bytes(4, 'A')), false);
  }
  {
    const DynamicBlock b = block(withLengths({{'A', 1}, {256, 1}}), {0});
    DeflateBits bits;
    b.Header(bits, true, b.PlainSteps());
    b.Symbol(bits, 'A');
    b.Symbol(bits, 256);
    add("empty distance code, no match", ZlibAround(bits.Finish(), Bytes(1, 'A')), true, Bytes(1, 'A'));
  }
  {
    const DynamicBlock b = block(withLengths({{'A', 1}, {256, 2}, {257, 2}}), {0});
    DeflateBits bits;
    b.Header(bits, true, b.PlainSteps());
    b.Symbol(bits, 'A');
    b.Symbol(bits, 257);
    bits.Put(0, 1);  // libdeflate reads one bit as distance 1
    b.Symbol(bits, 256);
    add("empty distance code and a match", ZlibAround(bits.Finish(), Bytes(4, 'A')), false);
  }
  {
    const DynamicBlock b = block(withLengths({{256, 1}}), {0});
    DeflateBits bits;
    b.Header(bits, true, b.PlainSteps());
    bits.Code(0, 1);
    add("literal/length code of the end of block alone", ZlibAround(bits.Finish(), {}), true, {});
  }
  {
    const DynamicBlock b = block(withLengths({{256, 1}}), {0});
    DeflateBits bits;
    b.Header(bits, true, b.PlainSteps());
    bits.Code(1, 1);
    add("literal/length code of the end of block alone, read through its unused bit",
        ZlibAround(bits.Finish(), {}), false);
  }
  {
    const DynamicBlock b = block(withLengths({{'A', 1}, {'B', 1}}), {0});
    DeflateBits bits;
    b.Header(bits, true, b.PlainSteps());
    b.Symbol(bits, 'A');
    b.Symbol(bits, 'B');
    add("no end-of-block code", ZlibAround(bits.Finish(), Bytes{'A', 'B'}), false);
  }
  {
    const DynamicBlock b = block(withLengths({{'A', 1}, {'B', 1}, {256, 1}}), {0});
    DeflateBits bits;
    b.Header(bits, true, b.PlainSteps());
    add("over-subscribed literal/length code", ZlibAround(bits.Finish(), {}), false);
  }
  {
    const DynamicBlock b = block(withLengths({{'A', 2}, {256, 2}}), {0});
    DeflateBits bits;
    b.Header(bits, true, b.PlainSteps());
    b.Symbol(bits, 'A');
    b.Symbol(bits, 256);
    add("incomplete literal/length code", ZlibAround(bits.Finish(), Bytes(1, 'A')), false);
  }
  {
    const DynamicBlock b = block(withLengths({{'A', 1}, {256, 2}, {257, 2}}), {1, 1, 1});
    DeflateBits bits;
    b.Header(bits, true, b.PlainSteps());
    add("over-subscribed distance code", ZlibAround(bits.Finish(), {}), false);
  }
  {
    const DynamicBlock b = block(withLengths({{'A', 1}, {256, 2}, {257, 2}}), {2, 2});
    DeflateBits bits;
    b.Header(bits, true, b.PlainSteps());
    b.Symbol(bits, 'A');
    b.Symbol(bits, 256);
    add("incomplete distance code", ZlibAround(bits.Finish(), Bytes(1, 'A')), false);
  }

  // The precode and the code lengths it sends.
  {
    const DynamicBlock b = block(withLengths({{'A', 1}, {256, 1}}), {0});
    std::vector<std::uint8_t> precode(19, 0);
    precode[0] = 2;
    precode[1] = 2;
    DeflateBits bits;
    b.Header(bits, true, b.PlainSteps(), precode);
    b.Symbol(bits, 'A');
    b.Symbol(bits, 256);
    add("incomplete precode", ZlibAround(bits.Finish(), Bytes(1, 'A')), false);
  }
  {
    const DynamicBlock b = block(withLengths({{'A', 1}, {256, 1}}), {0});
    std::vector<std::uint8_t> precode(19, 1);  // 19 one-bit codewords
    DeflateBits bits;
    b.Header(bits, true, b.PlainSteps(), precode);
    add("over-subscribed precode", ZlibAround(bits.Finish(), {}), false);
  }
  {
    // libdeflate takes a precode of one one-bit codeword; every length is then 0.
    std::vector<std::uint8_t> precode(19, 0);
    precode[0] = 1;
    const DynamicBlock b = block(withLengths({}), {0});
    DeflateBits bits;
    b.Header(bits, true, b.PlainSteps(), precode);
    bits.Put(0, 8);
    add("precode of one one-bit codeword", ZlibAround(bits.Finish(), {}), false);
  }
  {
    const DynamicBlock b = block(withLengths({{'A', 1}, {256, 1}}), {0});
    std::vector<DynamicBlock::Step> steps{{16, 0}};
    for (DynamicBlock::Step step : b.PlainSteps()) steps.push_back(step);
    DeflateBits bits;
    b.Header(bits, true, steps);
    add("code length repeated before any length", ZlibAround(bits.Finish(), {}), false);
  }
  {
    // 'A' and the end of block of one bit each, the rest zeros in runs; or
    // the last zero sent as a run of three, two past the count, which
    // libdeflate drops.
    const DynamicBlock b = block(withLengths({{'A', 1}, {256, 1}}), {0});
    const std::vector<DynamicBlock::Step> fits{{18, 65 - 11}, {1}, {18, 127}, {18, 52 - 11},
                                               {1}, {0}, {0}};
    std::vector<DynamicBlock::Step> over = fits;
    over.back() = {17, 0};
    for (bool overrun : {false, true}) {
      DeflateBits bits;
      b.Header(bits, true, overrun ? over : fits);
      b.Symbol(bits, 'A');
      b.Symbol(bits, 256);
      add(overrun ? "code lengths repeated past their count" : "code lengths in runs",
          ZlibAround(bits.Finish(), Bytes(1, 'A')), !overrun, overrun ? Bytes{} : Bytes(1, 'A'));
    }
  }
  {
    // 287 and 288 literal/length codes, 31 and 32 distance codes: the
    // lengths past deflate's codes are 0, and libdeflate takes them.
    struct Counts {
      const char* name;
      std::uint32_t nlen, ndist;
    } counts[] = {{"287 literal/length codes", 287, 1}, {"288 literal/length codes", 288, 1},
                  {"31 distance codes", 257, 31}, {"32 distance codes", 257, 32}};
    for (const Counts& c : counts) {
      const DynamicBlock b = block(withLengths({{'A', 1}, {256, 1}}, c.nlen),
                                  std::vector<std::uint8_t>(c.ndist, 0));
      DeflateBits bits;
      b.Header(bits, true, b.PlainSteps());
      b.Symbol(bits, 'A');
      b.Symbol(bits, 256);
      add(c.name, ZlibAround(bits.Finish(), Bytes(1, 'A')), false);
    }
  }
  {
    // Two blocks: the verdict comes from the second.
    const DynamicBlock good = block(withLengths({{'A', 1}, {256, 1}}), {0});
    const DynamicBlock bad = block(withLengths({{256, 1}}), {0});
    DeflateBits bits;
    good.Header(bits, false, good.PlainSteps());
    good.Symbol(bits, 'A');
    good.Symbol(bits, 256);
    bad.Header(bits, true, bad.PlainSteps());
    bits.Code(1, 1);
    add("a good block, then one read through its unused bit", ZlibAround(bits.Finish(), Bytes(1, 'A')), false);
  }
  return cases;
}

}  // namespace oxlun::cases

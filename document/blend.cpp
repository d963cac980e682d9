#include "document/blend.h"

#include <algorithm>
#include <cstring>

#include "document/output_bitmap.h"

#if defined(__x86_64__) || defined(__i386__)
#define OXLUN_BLEND_X86 1
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#define OXLUN_BLEND_WASM 1
#include <wasm_simd128.h>
#endif

namespace oxlun {
namespace {

// k = 0 leaves the destination as it is and k = 256 copies the source: with
// those two ends every case is the one formula S × k / 256 + D × (256 − k) / 256.
constexpr std::uint32_t kCopy = 256;

// The weight of every alpha under one layer's opacity.
struct Weights {
  std::uint16_t k[256];

  explicit Weights(std::uint8_t opacity) {
    k[0] = 0;
    for (std::uint32_t alpha = 1; alpha < 256; ++alpha) {
      const std::uint32_t v = (alpha * opacity) >> 7;
      k[alpha] = static_cast<std::uint16_t>(v >= 255 ? kCopy : v + 1);
    }
  }
};

std::uint32_t LoadWord(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void StoreWord(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t LoadWord3(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16;
}

void StoreWord3(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
}

// Blue and red share one product, green has its own; with k and 256 − k at
// most 255 no lane reaches into the next.
// The destination is read and written a word at a time, one byte past the
// pixel; with `exactEnd` the row's last pixel is read and written as its own
// three bytes, for a row that ends the caller's memory.
void BlendRowScalar(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count,
                    const Weights& weights, bool exactEnd = false) {
  for (std::uint32_t x = 0; x < count; ++x, src += 4, dst += 3) {
    const std::uint32_t k = weights.k[src[3]];
    if (k == 0) continue;
    const std::uint32_t s = LoadWord(src);
    const bool last = exactEnd && x + 1 == count;
    const std::uint32_t d = last ? LoadWord3(dst) : LoadWord(dst);
    std::uint32_t bgr;
    if (k == kCopy) {
      bgr = s & 0x00FFFFFFu;
    } else {
      const std::uint32_t j = 256 - k;
      bgr = ((((s & 0x00FF00FFu) * k) >> 8) & 0x00FF00FFu) +
            ((((s & 0x0000FF00u) * k) >> 8) & 0x0000FF00u) +
            ((((d & 0x00FF00FFu) * j) >> 8) & 0x00FF00FFu) +
            ((((d & 0x0000FF00u) * j) >> 8) & 0x0000FF00u);
    }
    if (last) {
      StoreWord3(dst, bgr);
    } else {
      StoreWord(dst, (d & 0xFF000000u) | bgr);
    }
  }
}

// Where stored row y of the destination starts.
std::uint8_t* RowOf(const BlendRows& rows, std::uint32_t y) {
  return rows.first + static_cast<std::ptrdiff_t>(y) * rows.step;
}

// Bytes a vector step reads past the pixels it writes: Blend4 reads 16 for
// 12, Blend8 28 for 24.
[[maybe_unused]] constexpr std::uint32_t kBlend4Over = 4;
[[maybe_unused]] constexpr std::uint32_t kBlend8Over = 4;

// How many of a row's pixels the vector steps of `group` pixels cover. Where
// nothing past the row may be read (`over` > 0), the last step's reads must
// still end inside it.
[[maybe_unused]] std::uint32_t VectorPixels(std::uint32_t width, std::uint32_t group,
                                            std::uint32_t over) {
  const std::uint64_t rowBytes = std::uint64_t{width} * 3;
  std::uint64_t usable = rowBytes < over ? 0 : rowBytes - over;  // bytes a group may reach to
  const std::uint64_t groupBytes = std::uint64_t{group} * 3;
  std::uint64_t groups = std::min<std::uint64_t>(width / group, usable / groupBytes);
  return static_cast<std::uint32_t>(groups * group);
}

void BlendScalar(const std::uint8_t* scratch, const BlendRows& rows, std::uint32_t width,
                 std::uint32_t height, std::uint8_t opacity) {
  const Weights weights(opacity);
  for (std::uint32_t y = 0; y < height; ++y) {
    BlendRowScalar(scratch, RowOf(rows, y), width, weights, y == rows.exactRow);
    scratch += static_cast<std::size_t>(width) * 4;
  }
}

#if defined(OXLUN_BLEND_X86)

// The vector paths work in 16-bit lanes holding a byte in their high half, so
// that mulhi gives (X × k) >> 8 directly. k runs from 0 to 256 there, which
// leaves transparent pixels unchanged and copies opaque ones with no branch.

// Exactly 12 bytes: a wider store would overlap the next group's load and
// keep the processor from forwarding it.
__attribute__((target("sse2"), always_inline)) inline void Store12(std::uint8_t* d, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
  const std::uint32_t last = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
  std::memcpy(d + 8, &last, 4);
}

// Four pixels: 16 source bytes, 12 destination bytes (16 read).
__attribute__((target("sse2"), always_inline)) inline void Blend4(const std::uint8_t* s,
                                                                   std::uint8_t* d, __m128i op) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i alpha = _mm_srli_epi32(src, 24);
  const __m128i transparent = _mm_cmpeq_epi32(alpha, zero);
  if (_mm_movemask_epi8(transparent) == 0xFFFF) return;

  const __m128i v = _mm_min_epi16(_mm_srli_epi32(_mm_mullo_epi16(alpha, op), 7), _mm_set1_epi32(255));
  __m128i k = _mm_andnot_si128(transparent, _mm_add_epi32(v, _mm_set1_epi32(1)));
  k = _mm_or_si128(k, _mm_slli_epi32(k, 16));
  const __m128i k01 = _mm_unpacklo_epi32(k, k);
  const __m128i k23 = _mm_unpackhi_epi32(k, k);
  const __m128i full = _mm_set1_epi16(256);

  // Three-byte pixels into 32-bit lanes: pixels 0-1 and 2-3 each into a 64-bit half.
  const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i halves = _mm_unpacklo_epi64(dst, _mm_srli_si128(dst, 6));
  const __m128i words = _mm_or_si128(_mm_and_si128(halves, _mm_set1_epi64x(0x0000000000FFFFFF)),
                                     _mm_and_si128(_mm_slli_epi64(halves, 8),
                                                   _mm_set1_epi64x(0x00FFFFFF00000000)));

  const __m128i r01 = _mm_add_epi16(_mm_mulhi_epu16(_mm_unpacklo_epi8(zero, src), k01),
                                    _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, words),
                                                    _mm_sub_epi16(full, k01)));
  const __m128i r23 = _mm_add_epi16(_mm_mulhi_epu16(_mm_unpackhi_epi8(zero, src), k23),
                                    _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, words),
                                                    _mm_sub_epi16(full, k23)));
  const __m128i r = _mm_packus_epi16(r01, r23);

  // And back to three bytes a pixel.
  const __m128i six = _mm_or_si128(_mm_and_si128(r, _mm_set1_epi64x(0x0000000000FFFFFF)),
                                   _mm_and_si128(_mm_srli_epi64(r, 8),
                                                 _mm_set1_epi64x(0x0000FFFFFF000000)));
  Store12(d, _mm_or_si128(_mm_move_epi64(six), _mm_srli_si128(_mm_unpackhi_epi64(zero, six), 2)));
}

__attribute__((target("sse2"))) void BlendSse2(const std::uint8_t* scratch, const BlendRows& rows,
                                               std::uint32_t width, std::uint32_t height,
                                               std::uint8_t opacity) {
  const Weights weights(opacity);
  const __m128i op = _mm_set1_epi32(opacity);
  // Last row first: inflate has only just written the end of the buffer,
  // and that part is still in the cache.
  for (std::uint32_t y = height; y-- > 0;) {
    const std::uint8_t* s = scratch + static_cast<std::size_t>(y) * width * 4;
    std::uint8_t* d = RowOf(rows, y);
    const bool exact = y == rows.exactRow;
    const std::uint32_t groups = VectorPixels(width, 4, exact ? kBlend4Over : 0);
    std::uint32_t x = 0;
    for (; x < groups; x += 4, s += 16, d += 12) Blend4(s, d, op);
    BlendRowScalar(s, d, width - x, weights, exact);
  }
}

// Eight pixels: the destination's two groups of four are loaded 12 bytes
// apart into the two 128-bit halves.
__attribute__((target("avx2"), always_inline)) inline void Blend8(const std::uint8_t* s,
                                                                   std::uint8_t* d, __m256i op) {
  const __m256i src = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  if (_mm256_testz_si256(src, _mm256_set1_epi32(static_cast<int>(0xFF000000u)))) return;

  const __m256i zero = _mm256_setzero_si256();
  const __m256i alpha = _mm256_srli_epi32(src, 24);
  const __m256i v = _mm256_min_epi16(_mm256_srli_epi32(_mm256_mullo_epi16(alpha, op), 7),
                                     _mm256_set1_epi32(255));
  __m256i k = _mm256_andnot_si256(_mm256_cmpeq_epi32(alpha, zero),
                                  _mm256_add_epi32(v, _mm256_set1_epi32(1)));
  k = _mm256_or_si256(k, _mm256_slli_epi32(k, 16));
  const __m256i k01 = _mm256_unpacklo_epi32(k, k);
  const __m256i k23 = _mm256_unpackhi_epi32(k, k);
  const __m256i full = _mm256_set1_epi16(256);

  const __m256i dst = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 12)), 1);
  // Each destination byte straight into the high half of a 16-bit lane.
  const __m256i d01 = _mm256_shuffle_epi8(
      dst, _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, 0, -1, 1, -1, 2, -1, -1, -1, 3, -1, 4, -1, 5, -1, -1)));
  const __m256i d23 = _mm256_shuffle_epi8(
      dst, _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, 6, -1, 7, -1, 8, -1, -1, -1, 9, -1, 10, -1, 11, -1, -1)));

  const __m256i r01 = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, src), k01),
                                       _mm256_mulhi_epu16(d01, _mm256_sub_epi16(full, k01)));
  const __m256i r23 = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, src), k23),
                                       _mm256_mulhi_epu16(d23, _mm256_sub_epi16(full, k23)));
  __m256i out = _mm256_shuffle_epi8(
      _mm256_packus_epi16(r01, r23),
      _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)));
  Store12(d, _mm256_castsi256_si128(out));
  Store12(d + 12, _mm256_extracti128_si256(out, 1));
}

__attribute__((target("avx2"))) void BlendAvx2(const std::uint8_t* scratch, const BlendRows& rows,
                                               std::uint32_t width, std::uint32_t height,
                                               std::uint8_t opacity) {
  const Weights weights(opacity);
  const __m256i op = _mm256_set1_epi32(opacity);
  for (std::uint32_t y = height; y-- > 0;) {  // last row first, as above
    const std::uint8_t* s = scratch + static_cast<std::size_t>(y) * width * 4;
    std::uint8_t* d = RowOf(rows, y);
    const bool exact = y == rows.exactRow;
    const std::uint32_t eights = VectorPixels(width, 8, exact ? kBlend8Over : 0);
    const std::uint32_t fours = VectorPixels(width, 4, exact ? kBlend4Over : 0);
    std::uint32_t x = 0;
    for (; x < eights; x += 8, s += 32, d += 24) Blend8(s, d, op);
    if (x < fours) {
      Blend4(s, d, _mm256_castsi256_si128(op));
      x += 4, s += 16, d += 12;
    }
    BlendRowScalar(s, d, width - x, weights, exact);
  }
}

#endif  // OXLUN_BLEND_X86

#if defined(OXLUN_BLEND_WASM)

// WebAssembly SIMD, four pixels at a time: 16-bit lanes hold one channel
// each, so both products (at most 255 × 256) fit and are shifted apart, as
// the formula floors each quotient on its own. Lanes are computed for k from
// 0 to 256, so transparent and opaque pixels need no branch.
inline void Blend4Wasm(const std::uint8_t* s, std::uint8_t* d, v128_t op) {
  const v128_t src = wasm_v128_load(s);
  const v128_t alpha = wasm_u32x4_shr(src, 24);
  if (!wasm_v128_any_true(alpha)) return;

  const v128_t v = wasm_u32x4_min(wasm_u32x4_shr(wasm_i32x4_mul(alpha, op), 7), wasm_i32x4_splat(255));
  v128_t k = wasm_v128_andnot(wasm_i32x4_add(v, wasm_i32x4_splat(1)), wasm_i32x4_eq(alpha, wasm_i32x4_splat(0)));
  k = wasm_v128_or(k, wasm_i32x4_shl(k, 16));
  const v128_t k01 = wasm_i32x4_shuffle(k, k, 0, 0, 1, 1);
  const v128_t k23 = wasm_i32x4_shuffle(k, k, 2, 2, 3, 3);
  const v128_t full = wasm_i16x8_splat(256);

  // 12 bytes of three-byte pixels (16 read) into lanes B, G, R, 0 per pixel.
  const v128_t dst = wasm_v128_load(d);
  const v128_t zero = wasm_i32x4_splat(0);
  const v128_t d01 = wasm_i8x16_shuffle(dst, zero, 0, 16, 1, 16, 2, 16, 16, 16, 3, 16, 4, 16, 5, 16, 16, 16);
  const v128_t d23 = wasm_i8x16_shuffle(dst, zero, 6, 16, 7, 16, 8, 16, 16, 16, 9, 16, 10, 16, 11, 16, 16, 16);

  const v128_t r01 = wasm_i16x8_add(wasm_u16x8_shr(wasm_i16x8_mul(wasm_u16x8_extend_low_u8x16(src), k01), 8),
                                    wasm_u16x8_shr(wasm_i16x8_mul(d01, wasm_i16x8_sub(full, k01)), 8));
  const v128_t r23 = wasm_i16x8_add(wasm_u16x8_shr(wasm_i16x8_mul(wasm_u16x8_extend_high_u8x16(src), k23), 8),
                                    wasm_u16x8_shr(wasm_i16x8_mul(d23, wasm_i16x8_sub(full, k23)), 8));
  const v128_t out = wasm_i8x16_shuffle(wasm_u8x16_narrow_i16x8(r01, r23), zero,
                                        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 16, 16, 16);
  // Exactly 12 bytes, as the x86 paths store them.
  wasm_v128_store64_lane(d, out, 0);
  wasm_v128_store32_lane(d + 8, out, 2);
}

void BlendWasm(const std::uint8_t* scratch, const BlendRows& rows, std::uint32_t width,
               std::uint32_t height, std::uint8_t opacity) {
  const Weights weights(opacity);
  const v128_t op = wasm_i32x4_splat(opacity);
  for (std::uint32_t y = height; y-- > 0;) {  // last row first, as above
    const std::uint8_t* s = scratch + static_cast<std::size_t>(y) * width * 4;
    std::uint8_t* d = RowOf(rows, y);
    const bool exact = y == rows.exactRow;
    const std::uint32_t groups = VectorPixels(width, 4, exact ? kBlend4Over : 0);
    std::uint32_t x = 0;
    for (; x < groups; x += 4, s += 16, d += 12) Blend4Wasm(s, d, op);
    BlendRowScalar(s, d, width - x, weights, exact);
  }
}

#endif  // OXLUN_BLEND_WASM

}  // namespace

bool IsBlendPathAvailable(BlendPath path) {
  switch (path) {
    case BlendPath::kScalar:
      return true;
#if defined(OXLUN_BLEND_X86)
    case BlendPath::kSse2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("sse2");
    case BlendPath::kAvx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#else
    case BlendPath::kSse2:
    case BlendPath::kAvx2:
      return false;
#endif
    case BlendPath::kSimd128:
#if defined(OXLUN_BLEND_WASM)
      return true;
#else
      return false;
#endif
  }
  return false;
}

const char* BlendPathName(BlendPath path) {
  switch (path) {
    case BlendPath::kScalar: return "scalar";
    case BlendPath::kSse2: return "sse2";
    case BlendPath::kAvx2: return "avx2";
    case BlendPath::kSimd128: return "simd128";
  }
  return "unknown";
}

BlendPath ChooseBlendPath() {
  if (IsBlendPathAvailable(BlendPath::kSimd128)) return BlendPath::kSimd128;
  if (IsBlendPathAvailable(BlendPath::kAvx2)) return BlendPath::kAvx2;
  if (IsBlendPathAvailable(BlendPath::kSse2)) return BlendPath::kSse2;
  return BlendPath::kScalar;
}

void BlendLayerWith(BlendPath path, const std::uint8_t* scratch, const BlendRows& rows,
                    std::uint32_t width, std::uint32_t height, std::uint8_t opacity) {
  switch (path) {
#if defined(OXLUN_BLEND_X86)
    case BlendPath::kAvx2:
      BlendAvx2(scratch, rows, width, height, opacity);
      return;
    case BlendPath::kSse2:
      BlendSse2(scratch, rows, width, height, opacity);
      return;
#else
    case BlendPath::kAvx2:
    case BlendPath::kSse2:
#endif
#if defined(OXLUN_BLEND_WASM)
    case BlendPath::kSimd128:
      BlendWasm(scratch, rows, width, height, opacity);
      return;
#else
    case BlendPath::kSimd128:
#endif
    case BlendPath::kScalar:
      BlendScalar(scratch, rows, width, height, opacity);
      return;
  }
}

void BlendLayerWith(BlendPath path, const std::uint8_t* scratch, std::uint8_t* rows,
                    std::uint32_t width, std::uint32_t height, std::uint8_t opacity) {
  const BlendRows padded{rows, static_cast<std::ptrdiff_t>(RowStride(width)), kNoExactRow};
  BlendLayerWith(path, scratch, padded, width, height, opacity);
}

void BlendLayer(const std::uint8_t* scratch, const BlendRows& rows, std::uint32_t width,
                std::uint32_t height, std::uint8_t opacity) {
  BlendLayerWith(ChooseBlendPath(), scratch, rows, width, height, opacity);
}

void BlendLayer(const std::uint8_t* scratch, std::uint8_t* rows, std::uint32_t width,
                std::uint32_t height, std::uint8_t opacity) {
  BlendLayerWith(ChooseBlendPath(), scratch, rows, width, height, opacity);
}

}  // namespace oxlun

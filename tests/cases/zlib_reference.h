// zlib's inflate, called as the layers were inflated before libdeflate:
// inflateInit, one inflate with Z_NO_FLUSH into the whole buffer, inflateEnd.
// The reference the layer inflater is held to, and timed against.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace oxlun::cases {

struct ZlibInflation {
  int init = Z_OK;      // inflateInit's code
  int code = Z_OK;      // inflate's
  std::size_t written = 0;

  bool Inflated() const { return init == Z_OK && code == Z_STREAM_END; }
};

inline ZlibInflation ZlibInflate(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out,
                                 std::size_t outSize) {
  ZlibInflation result;
  z_stream z{};
  result.init = inflateInit(&z);
  if (result.init != Z_OK) return result;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(inSize);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(outSize);
  result.code = inflate(&z, Z_NO_FLUSH);
  result.written = outSize - z.avail_out;
  inflateEnd(&z);
  return result;
}

}  // namespace oxlun::cases

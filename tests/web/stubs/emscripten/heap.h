// A module that may grow to 16 MiB: the page refuses what wouldn't fit, so
// the fuzzer composites only pictures of a few million pixels.
#pragma once

#include <cstddef>

inline std::size_t emscripten_get_heap_max() { return std::size_t{16} << 20; }

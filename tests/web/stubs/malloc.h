// glibc deprecates mallinfo, which emscripten's allocator offers, for
// mallinfo2, which has the same fields.
#pragma once

#include_next <malloc.h>

#define mallinfo mallinfo2

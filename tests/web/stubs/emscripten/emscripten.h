// Stand-ins for what web/web_exports.cpp takes from emscripten, so that the
// page's entry points build natively for the fuzzer.
#pragma once

#define EMSCRIPTEN_KEEPALIVE

inline double emscripten_get_now() { return 0; }

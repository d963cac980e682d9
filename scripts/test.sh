#!/usr/bin/env bash
# The whole test suite: the native library (plain, under valgrind, under
# ASan/UBSan and under TSan), the 32-bit plug-in under wine and the 64-bit one
# under wine64, and a minute of fuzzing per target.
set -euo pipefail
cd "$(dirname "$0")/.."

# --- The environment the suite runs in, set here whatever the caller's is ---
# (a login shell, `env -i`, cron, CI with no terminal and no standard input).
# - A UTF-8 locale every Debian 12 has: Wine maps file names through it, and
#   the C locale has no characters for the Windows host's Cyrillic and
#   Japanese names. LC_ALL outranks the LC_* a caller may have set.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset LANGUAGE
# - A HOME and a TMPDIR that exist and can be written, else ones under build/.
writable_dir() {
  local probe
  [ -d "$1" ] && probe=$(mktemp -p "$1" .oxlun-probe.XXXXXX 2>/dev/null) && rm -f "$probe"
}
if ! writable_dir "${HOME:-}"; then
  export HOME="$PWD/build/home"
  mkdir -p "$HOME"
fi
if ! writable_dir "${TMPDIR:-/tmp}"; then
  export TMPDIR="$PWD/build/tmp"
  mkdir -p "$TMPDIR"
fi
# - The usual umask, so the files tests make have the modes they expect.
umask 022
# - No standard input (a closed one would hand its descriptor to the first
#   file a test opens) and no display: a test that wants a terminal makes a
#   pseudo-terminal, one that wants a display starts Xvfb.
exec </dev/null
unset DISPLAY WAYLAND_DISPLAY
# - Nothing of the caller's that changes what is built or what a test does:
#   compilers and flags (CMake reads them when it first configures a build),
#   preloads, test filters, sanitizer and valgrind options, Wine's own.
unset CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS CMAKE_BUILD_TYPE CMAKE_TOOLCHAIN_FILE CMAKE_GENERATOR
unset LD_PRELOAD LD_LIBRARY_PATH
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS VALGRIND_OPTS OXLUN_VALGRIND
unset $(compgen -e | grep -E '^(GTEST_|WINE|XDG_)' || true)
# ---------------------------------------------------------------------------

bash scripts/install-deps.sh

jobs=$(nproc)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/native -j "$jobs"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOXLUN_SANITIZE=ON
cmake --build build/sanitize -j "$jobs"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOXLUN_TSAN=ON
cmake --build build/tsan -j "$jobs"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXLUN_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build/fuzz -j "$jobs"
cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
cmake --build build/win32 -j "$jobs"
cmake -S . -B build/win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
cmake --build build/win64 -j "$jobs"
# The web page: the core compiled to WebAssembly into the static site
# build/web, which build/native's page test opens in headless Chromium.
# Debian's emscripten finds its node modules through NODE_PATH.
NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B build/wasm -G Ninja -DCMAKE_BUILD_TYPE=Release
NODE_PATH=/usr/share/nodejs cmake --build build/wasm -j "$jobs"

status=0
# The fuzzers run for a fixed time, so they run beside everything else, the
# five targets side by side.
ctest --test-dir build/fuzz --output-on-failure -j 5 > build/fuzz/ctest.log 2>&1 &
fuzzing=$!
ctest --test-dir build/native --output-on-failure -j "$jobs" || status=1
# The blend paths of the WebAssembly build, SIMD among them, under node.
ctest --test-dir build/wasm --output-on-failure || status=1
# The same tests once more under valgrind memcheck, leaks included.
bash scripts/memcheck.sh build/native || status=1
ctest --test-dir build/sanitize --output-on-failure -j "$jobs" || status=1
# Calls at once under ThreadSanitizer; any report fails the run.
TSAN_OPTIONS="halt_on_error=1 exitcode=66" ctest --test-dir build/tsan --output-on-failure -j "$jobs" || status=1
ctest --test-dir build/win32 --output-on-failure || status=1
ctest --test-dir build/win64 --output-on-failure || status=1
wait $fuzzing || status=1
cat build/fuzz/ctest.log
grep -h -E '^[0-9]+/[0-9]+ Testing: .*fuzzer|^Done [0-9]+ runs' build/fuzz/Testing/Temporary/LastTest.log || true
for bits in 32 64; do
  WINEPREFIX="$PWD/build/win$bits/wineprefix" wineserver -k 2>/dev/null || true
done
WINEPREFIX="$PWD/build/win64/tests/wic/installer/prefix" wineserver -k 2>/dev/null || true
if [ $status -ne 0 ]; then
  echo "some tests failed"
fi
exit $status

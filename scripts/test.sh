#!/usr/bin/env bash
# The whole test suite: the native library (plain, under valgrind, under
# ASan/UBSan and under TSan), the 32-bit plug-in under wine and the 64-bit one
# under wine64, and a minute of fuzzing per target.
set -euo pipefail
cd "$(dirname "$0")/.."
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

status=0
# The fuzzers run for a fixed time, so they run beside everything else, the
# four targets side by side.
ctest --test-dir build/fuzz --output-on-failure -j 4 > build/fuzz/ctest.log 2>&1 &
fuzzing=$!
ctest --test-dir build/native --output-on-failure -j "$jobs" || status=1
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

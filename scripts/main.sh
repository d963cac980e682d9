#!/usr/bin/env bash
# Builds everything, writes a generated sample document and prints its picture
# information through the library's exports.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/native -j "$(nproc)"
cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
cmake --build build/win32 -j "$(nproc)"
cmake -S . -B build/win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
cmake --build build/win64 -j "$(nproc)"
build/native/tools/sample_info build/sample.qln
echo "plug-in for 32-bit viewers: build/win32/OXLUN.spi"
echo "plug-in for 64-bit viewers: build/win64/OXLUN.sph"

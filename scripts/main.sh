#!/usr/bin/env bash
# Builds everything, writes the sample painting and converts it, and its
# stored preview, to PNG with the oxlun converter.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/native -j "$(nproc)"
cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
cmake --build build/win32 -j "$(nproc)"
cmake -S . -B build/win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
cmake --build build/win64 -j "$(nproc)"
# The web page, as a static site in build/web.
NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B build/wasm -G Ninja -DCMAKE_BUILD_TYPE=Release
NODE_PATH=/usr/share/nodejs cmake --build build/wasm -j "$(nproc)"

oxlun=build/native/tools/oxlun
"$oxlun" make-sample build/sample.qln
"$oxlun" info build/sample.qln
"$oxlun" render build/sample.qln
"$oxlun" render --preview build/sample.qln
echo
echo "sample document:            build/sample.qln"
echo "its picture:                build/sample.png"
echo "its preview:                build/sample.preview.png"
echo "converter:                  $oxlun"
echo "plug-in for 32-bit viewers: build/win32/OXLUN.spi"
echo "plug-in for 64-bit viewers: build/win64/OXLUN.sph"
echo "Windows installer:          build/win64/OXLUN-setup.exe"
echo "web page:                   build/web (python3 -m http.server -d build/web)"

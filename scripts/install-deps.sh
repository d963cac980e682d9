#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# this machine lacks. Run as root on Debian 12.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config binutils
  zlib1g-dev libdeflate-dev libpng-dev googletest libgtest-dev libbenchmark-dev
  nlohmann-json3-dev
  clang libclang-rt-14-dev
  valgrind
  libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin shared-mime-info
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  wine wine32:i386 wine64
  # The Qt image-format plugins, one for each Qt, and KDE's thumbnailer,
  # tested through KIO's own thumbnail worker.
  qtbase5-dev qt6-base-dev libkf5kio-dev kio-extras
  # the converter's OpenRaster output, and its tests' XML parser
  libzip-dev libxml2-dev
  # libzip's CMake package refuses to load unless its three tools are there too.
  zipcmp zipmerge ziptool
  # The web page: emscripten, the browser test; dpkg-dev unpacks the source
  # packages of libdeflate and zlib that the Windows and web builds compile.
  emscripten dpkg-dev chromium chromium-driver python3-selenium
  nsis  # makensis, for the Windows installer
  # The Python package: built offline in a venv that sees these, and tested
  # through Pillow, numpy and Dask's distributed scheduler.
  python3-dev python3-venv python3-setuptools python3-wheel python3-pybind11 pybind11-dev
  python3-numpy python3-pil python3-distributed python3-pytest
)

# chromedriver and selenium reach the browser by the name "localhost", which
# every Debian install's /etc/hosts holds; a bare chroot has no /etc/hosts.
if ! getent hosts localhost >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "localhost does not resolve: add it to /etc/hosts" >&2
    exit 1
  fi
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >> /etc/hosts
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages, and not root: install them with apt-get" >&2
  exit 1
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"

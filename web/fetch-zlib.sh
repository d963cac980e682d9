#!/usr/bin/env bash
# Fetches and unpacks Debian's zlib source package for the WebAssembly build,
# through an apt configuration of its own (the machine's is left alone).
#   fetch-zlib.sh DIR VERSION   unpacks into DIR/zlib-src; does nothing if it is there
# apt checks the Sources index against the archive's signed Release file and
# the downloaded files against the index; dpkg-source checks them against the .dsc.
set -euo pipefail
mkdir -p "$1"
dir=$(cd "$1" && pwd)
version=$2
[ -f "$dir/zlib-src/zlib.h" ] && exit 0

mkdir -p "$dir/apt/lists/partial" "$dir/apt/parts" "$dir/download"
list="$dir/apt/sources.sources"
# The machine's Debian entry, as source: its URI, the main archive's suite and its key.
entry=/etc/apt/sources.list.d/debian.sources
uri=http://deb.debian.org/debian
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
if [ -f "$entry" ]; then
  found=$(awk '/^URIs:/ {print $2; exit}' "$entry")
  [ -n "$found" ] && uri=$found
fi
cat > "$list" <<SOURCES
Types: deb-src
URIs: $uri
Suites: bookworm
Components: main
Signed-By: $keyring
SOURCES

apt=(apt-get -q
  -o Dir::Etc::sourcelist="$list"
  -o Dir::Etc::sourceparts="$dir/apt/parts"
  -o Dir::State::Lists="$dir/apt/lists"
  -o Dir::Cache::archives="$dir/apt/archives")
"${apt[@]}" update
(cd "$dir/download" && "${apt[@]}" source --download-only "zlib=$version")

rm -rf "$dir/zlib-src.partial"
dsc=$(ls "$dir"/download/zlib_*.dsc)
dpkg-source --no-copy -x "$dsc" "$dir/zlib-src.partial"
mv "$dir/zlib-src.partial" "$dir/zlib-src"

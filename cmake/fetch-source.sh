#!/usr/bin/env bash
# Fetches and unpacks one of Debian's source packages for the builds that
# compile a library themselves (zlib for the WebAssembly build, libdeflate for
# the Windows and WebAssembly builds), through an apt configuration of its own
# that points at the archive this machine already uses.
#   fetch-source.sh DIR PACKAGE VERSION   unpacks into DIR/src; does nothing if it is there
# apt checks the Sources index against the archive's signed Release file and
# the downloaded files against the index; dpkg-source checks them against the .dsc.
set -euo pipefail
mkdir -p "$1"
dir=$(cd "$1" && pwd)
package=$2
version=$3
# Builds configured side by side share the folder: one fetches, the others wait.
exec 9>"$dir/.lock"
flock 9
[ -f "$dir/src/debian/changelog" ] && exit 0

# The machine's own Debian archive: the first entry, deb822 or one-line, whose
# suites hold the release itself (not -updates or -security) with main. Prints
# "URI SUITE KEYRING"; the keyring is empty where the entry names none.
find_archive() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk '
      function flush() {
        if (uris != "" && suite != "" && main && deb) print uris " " suite " " key
        uris = ""; suite = ""; key = ""; main = 0; deb = 0
      }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]*#/ { next }
      tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb" || $i == "deb-src") deb = 1 }
      tolower($1) == "uris:" { uris = $2 }
      tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i !~ /[-\/]/) { suite = $i; break } }
      tolower($1) == "components:" { for (i = 2; i <= NF; i++) if ($i == "main") main = 1 }
      tolower($1) == "signed-by:" && $2 ~ /^\// { key = $2 }  # a keyring file, not a key inline
      END { flush() }' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    # deb [options] URI SUITE COMPONENT...
    awk '
      $1 == "deb" || $1 == "deb-src" {
        key = ""; i = 2
        if ($2 ~ /^\[/) {
          for (; i <= NF; i++) {
            if ($i ~ /^\[?signed-by=/) { key = $i; sub(/^\[?signed-by=/, "", key); sub(/\]$/, "", key) }
            if ($i ~ /\]$/) { i++; break }
          }
        }
        uri = $i; suite = $(i + 1); main = 0
        for (j = i + 2; j <= NF; j++) if ($j == "main") main = 1
        if (main && suite !~ /[-\/]/) print uri " " suite " " key
      }' "$file"
  done
}

read -r uri suite keyring < <(find_archive; echo) || true
if [ -z "${uri:-}" ]; then
  echo "fetch-source.sh: no Debian archive with main in /etc/apt/sources.list or /etc/apt/sources.list.d/ to fetch $package from" >&2
  exit 1
fi
[ -n "${keyring:-}" ] || keyring=/usr/share/keyrings/debian-archive-keyring.gpg

mkdir -p "$dir/apt/lists/partial" "$dir/apt/parts" "$dir/download"
list="$dir/apt/sources.sources"
cat > "$list" <<SOURCES
Types: deb-src
URIs: $uri
Suites: $suite
Components: main
Signed-By: $keyring
SOURCES

apt=(apt-get -q
  -o Dir::Etc::sourcelist="$list"
  -o Dir::Etc::sourceparts="$dir/apt/parts"
  -o Dir::State::Lists="$dir/apt/lists"
  -o Dir::Cache::archives="$dir/apt/archives")
"${apt[@]}" update
rm -rf "$dir/download" && mkdir -p "$dir/download"
(cd "$dir/download" && "${apt[@]}" source --download-only "$package=$version")

rm -rf "$dir/src.partial"
dsc=$(ls "$dir/download/${package}_"*.dsc)
dpkg-source --no-copy -x "$dsc" "$dir/src.partial"
mv "$dir/src.partial" "$dir/src"

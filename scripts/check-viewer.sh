#!/usr/bin/env bash
# A check by hand, not part of the test suite: installs the gdk-pixbuf loader,
# the Qt image-format plugins and the KDE thumbnailer into this machine the way
# the README says, opens a generated painting in Eye of GNOME and in Gwenview
# on a virtual X display, takes a screenshot of each, makes a thumbnail with
# the stock thumbnailer, and shows the painting's folder in Dolphin with its
# thumbnail. Run as root on Debian 12. The pictures are left in
# build/viewer-check/.
set -euo pipefail
cd "$(dirname "$0")/.."
out="$PWD/build/viewer-check"
display=:77

bash scripts/install-deps.sh
# What only this check needs: the viewer, the X server and the screenshot tool.
for p in eog xvfb imagemagick dbus; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$p"
  fi
done

# The README's steps.
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/native -j "$(nproc)"
cmake --install build/native
"$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)" --update-cache
update-mime-database /usr/local/share/mime

rm -rf "$out"
mkdir -p "$out"
build/native/tools/oxlun make-sample "$out/painting.qln" --size 1024x768
echo "MIME type: $(gio info -a standard::content-type "$out/painting.qln" | sed -n 's/.*content-type: //p')"
gdk-pixbuf-thumbnailer -s 256 "$out/painting.qln" "$out/thumbnail.png"
identify "$out/thumbnail.png"

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done

# The viewer on a session bus of its own, which ends with it.
DISPLAY="$display" NO_AT_BRIDGE=1 dbus-run-session -- bash -c '
  eog "$1" >"$3" 2>&1 &
  viewer=$!
  sleep 8
  import -window root "$2"
  kill "$viewer"
  wait "$viewer" || true
' check "$out/painting.qln" "$out/screenshot.png" "$out/eog.log"
echo "screenshot: $out/screenshot.png"
echo "thumbnail: $out/thumbnail.png"

# The KDE half: Gwenview reads the painting through the Qt 5 plugin, and
# Dolphin shows its folder with the thumbnail our KIO plugin makes, at 256
# pixels, in a configuration and a thumbnail cache of their own.
for p in gwenview dolphin kio-extras; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$p"
  fi
done
kde="$out/kde"
mkdir -p "$kde/config" "$kde/cache" "$kde/runtime" "$out/folder"
chmod 700 "$kde/runtime"
cp "$out/painting.qln" "$out/folder/painting.qln"
cat >"$kde/config/dolphinrc" <<'EOF_RC'
[General]
GlobalViewProps=true
ShowFullPath=true

[IconsMode]
IconSize=256
PreviewSize=256

[MainWindow]
MenuBar=Disabled
EOF_RC
DISPLAY="$display" XDG_CONFIG_HOME="$kde/config" XDG_CACHE_HOME="$kde/cache" \
  XDG_RUNTIME_DIR="$kde/runtime" QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1 dbus-run-session -- bash -c '
  gwenview "$1" >"$3" 2>&1 &
  viewer=$!
  sleep 10
  import -window root "$2"
  kill "$viewer"
  wait "$viewer" || true
  dolphin --new-window "$4" >"$6" 2>&1 &
  viewer=$!
  sleep 12
  import -window root "$5"
  kill "$viewer"
  wait "$viewer" || true
' check "$out/painting.qln" "$out/gwenview.png" "$out/gwenview.log" \
  "$out/folder" "$out/dolphin.png" "$out/dolphin.log"
echo "Gwenview: $out/gwenview.png"
echo "Dolphin: $out/dolphin.png"
echo "KDE's thumbnail cache: $(find "$kde/cache/thumbnails" -name '*.png' 2>/dev/null | tr '\n' ' ')"

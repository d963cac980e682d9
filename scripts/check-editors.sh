#!/usr/bin/env bash
# A check by hand, not part of the test suite (Krita is a large install):
# converts a generated painting to OpenRaster, has Krita open it headlessly
# on a virtual X display and flatten it, and compares Krita's picture with
# the library's composite, channel by channel. Krita also writes the archive
# back out as OpenRaster, and its stack is compared with ours: every layer, in
# order, with its opacity and visibility. Run as root on Debian 12; the files
# are left in build/editor-check/.
set -euo pipefail
cd "$(dirname "$0")/.."
out="$PWD/build/editor-check"

bash scripts/install-deps.sh
# What only this check needs: the editor and the virtual X server.
missing=()
for p in krita xvfb xauth; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -ne 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=900 \
    --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/native -j "$(nproc)" --target oxlun_tool
oxlun=build/native/tools/oxlun

rm -rf "$out"
mkdir -p "$out"
# The painting, with a hidden layer and one above full opacity so that both
# reach Krita, and the comparison of two pictures.
cat >"$out/editor_check.cpp" <<'EOF'
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "builder/document_builder.h"
#include "builder/painting.h"

static bool Read(const char* path, png_image& image, std::vector<unsigned char>& pixels) {
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  image.format = PNG_FORMAT_RGB;
  pixels.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "make") {
    oxlun::builder::PaintingOptions options;  // 1024 x 768, 8 layers
    oxlun::builder::DocumentSpec spec = oxlun::builder::MakePainting(options);
    spec.layers[3].flags = 0;       // Layer 4 hidden
    spec.layers[5].opacity = 170;   // Layer 6 above full weight
    return oxlun::builder::WriteFile(argv[2], oxlun::builder::BuildDocument(spec)) ? 0 : 1;
  }
  if (argc != 4 || std::string(argv[1]) != "compare") return 2;
  png_image a, b;
  std::vector<unsigned char> pa, pb;
  if (!Read(argv[2], a, pa) || !Read(argv[3], b, pb)) {
    std::fprintf(stderr, "cannot read the pictures\n");
    return 1;
  }
  if (a.width != b.width || a.height != b.height) {
    std::printf("sizes differ: %u x %u and %u x %u\n", a.width, a.height, b.width, b.height);
    return 1;
  }
  int largest[3] = {0, 0, 0};
  double sum[3] = {0, 0, 0};
  std::size_t differing = 0;
  for (std::size_t i = 0; i < pa.size(); i += 3) {
    bool same = true;
    for (int c = 0; c < 3; ++c) {
      const int d = std::abs(int{pa[i + c]} - int{pb[i + c]});
      largest[c] = std::max(largest[c], d);
      sum[c] += d;
      same = same && d == 0;
    }
    differing += same ? 0 : 1;
  }
  const double pixels = static_cast<double>(pa.size() / 3);
  const char* names[3] = {"red", "green", "blue"};
  std::printf("%u x %u pixels, %zu of them differ (%.2f%%)\n", a.width, a.height, differing,
              100.0 * static_cast<double>(differing) / pixels);
  for (int c = 0; c < 3; ++c) {
    std::printf("%-5s  largest difference %3d  mean %.4f\n", names[c], largest[c], sum[c] / pixels);
  }
  return 0;
}
EOF
g++ -std=c++20 -O2 -I. "$out/editor_check.cpp" builder/document_builder.cpp builder/painting.cpp \
  -lpng -lz -o "$out/editor_check"

"$out/editor_check" make "$out/painting.qln"
"$oxlun" info "$out/painting.qln"
"$oxlun" render "$out/painting.qln"          # the composite, as a viewer shows it
"$oxlun" render --ora "$out/painting.qln"
unzip -lv "$out/painting.ora"

# Krita with a home of its own, so that no earlier settings or session count.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
krita_export() {
  HOME="$home" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    krita --export --export-filename "$2" "$1" >>"$out/krita.log" 2>&1
}
krita_export "$out/painting.ora" "$out/krita.png"
krita_export "$out/painting.ora" "$out/krita.ora"

echo "Krita's flattening against the library's composite:"
"$out/editor_check" compare "$out/krita.png" "$out/painting.png"

echo "The stack Krita read, as it writes it back:"
python3 - "$out/painting.ora" "$out/krita.ora" <<'EOF'
import sys
import xml.etree.ElementTree as ET
import zipfile

def stack(path):
    root = ET.fromstring(zipfile.ZipFile(path).read("stack.xml"))
    return [(l.get("name"), float(l.get("opacity", "1")), l.get("visibility", "visible"))
            for l in root.iter("layer")]

ours, theirs = stack(sys.argv[1]), stack(sys.argv[2])
for name, opacity, visibility in theirs:
    print(f"  {name:<12} opacity {opacity:.3f}  {visibility}")
same = len(ours) == len(theirs) and all(
    a[0] == b[0] and abs(a[1] - b[1]) <= 1 / 255 + 1e-6 and a[2] == b[2]
    for a, b in zip(ours, theirs))
print("same layers, order, opacity (to Krita's 1/255) and visibility as written:", "yes" if same else "NO")
sys.exit(0 if same else 1)
EOF
echo "pictures: $out/painting.png (composite), $out/krita.png (Krita)"

#!/usr/bin/env bash
# Installs the package from python/ into a venv of Debian's Python that sees
# Debian's packages, offline, exactly as the README tells a user to:
#   install_package.sh VENV
set -euo pipefail
venv=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
# Debian's interpreter and compilers, whatever the caller's PATH holds.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
# numpy, Pillow and distributed come from Debian's packages: with no index,
# pip fails naming the one that is missing.
"$venv/bin/pip" install --quiet --no-index --no-build-isolation --no-cache-dir \
  --disable-pip-version-check "$root/python"

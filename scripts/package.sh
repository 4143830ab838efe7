#!/usr/bin/env bash
# Builds the Debian package of Korvane into build-package/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
BUILD_TYPE=Release "$root/scripts/build.sh" "$root/build-package" -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF
cd "$root/build-package"
cpack -G DEB
ls -1 "$root"/build-package/*.deb

#!/usr/bin/env bash
# Builds the Debian package of Korvane into build-package/ and checks it: the
# AppStream metainfo, the desktop entry and the package itself (lintian).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" lintian appstream desktop-file-utils
# The flags a Debian build passes, with all of Debian's hardening (stack protector,
# fortified functions, read-only relocations bound at start).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
BUILD_TYPE=Release "$root/scripts/build.sh" "$root/build-package" \
    -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF -DKORVANE_DEMO_SLAVE=ON \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cd "$root/build-package"
cpack -G DEB
deb="$root/build-package/korvane_1.0.0_amd64.deb"
appstreamcli validate --no-net "$root/resources/org.ostrevan.korvane.metainfo.xml"
desktop-file-validate "$root/resources/korvane.desktop"
lintian --info --display-info --fail-on error,warning "$deb"
echo "$deb"

#!/usr/bin/env bash
# Configures and builds Korvane into a build folder.
#   scripts/build.sh [BUILD_DIR] [extra cmake options...]
#   KORVANE_JOBS=1 scripts/build.sh ...   builds with fewer parallel jobs (default 2)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build"}
shift || true
# The configure is quiet when it succeeds without a warning; otherwise all of it shows.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" \
    >"$log" 2>&1; then
    cat "$log" >&2
    echo "build.sh: configuring $dir failed" >&2
    exit 1
fi
if grep -q "^CMake .*Warning" "$log"; then
    cat "$log" >&2
fi
cmake --build "$dir" -j"${KORVANE_JOBS:-2}"

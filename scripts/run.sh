#!/usr/bin/env bash
# Installs what Korvane needs, builds it and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --program
"$root/scripts/build.sh" "$root/build" -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF
exec "$root/build/korvane" "$@"

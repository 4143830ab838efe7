#!/usr/bin/env bash
# Installs what the demo slave needs, builds it with Korvane and runs it in the foreground.
#   scripts/demo-slave.sh [DEMO SLAVE OPTIONS...]   e.g. --port 1502, --rtu $HOME/ttyV0 9600
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --program libmodbus-dev
"$root/scripts/build.sh" "$root/build" -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF \
    -DKORVANE_DEMO_SLAVE=ON
exec "$root/build/tools/korvane-demo-slave" "$@"

#!/usr/bin/env bash
# Installs what Korvane needs, builds it and starts it.
#   scripts/run.sh [KORVANE OPTIONS...]    the program, with the user's settings
#   scripts/run.sh --demo                  the program and the demo slave: the slave on a free
#                                          local port, Korvane connected to it and polling, on
#                                          the Chart tab, without touching the saved settings;
#                                          the slave ends with the window
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" != --demo ]; then
    "$root/scripts/setup.sh" --program
    "$root/scripts/build.sh" "$root/build" -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF
    exec "$root/build/korvane" "$@"
fi
shift
# The demo slave is a libmodbus program.
"$root/scripts/setup.sh" --program libmodbus-dev
"$root/scripts/build.sh" "$root/build" -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF \
    -DKORVANE_DEMO_SLAVE=ON
log=$(mktemp)
"$root/build/tools/korvane-demo-slave" --port 0 >"$log" 2>&1 &
slave=$!
trap 'kill "$slave" 2>/dev/null || true; wait "$slave" 2>/dev/null || true; rm -f "$log"' EXIT
# Port 0 is a free port the slave picks; its first line names it.
port=""
for _ in $(seq 50); do
    port=$(sed -n 's/^korvane-demo-slave serving Modbus TCP on 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$log")
    [ -n "$port" ] && break
    kill -0 "$slave" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ]; then
    cat "$log" >&2
    echo "run.sh: the demo slave did not start" >&2
    exit 1
fi
# The counter, the sine and the ramp that turns negative under Signed.
"$root/build/korvane" --no-settings --tcp "127.0.0.1:$port" --register 0 --qty 3 \
    --format Signed --scan 200 --poll --tab Chart "$@"

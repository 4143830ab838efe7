#!/usr/bin/env bash
# Measures how much memory the traffic log takes: the real window polls the demo
# slave over Modbus TCP at Scan 10 ms with the Traffic Log tab in view, under Xvfb,
# for SECONDS (default 180) at Qty 10 and at Qty 125, then presses Clear Log.
# With --hour, the polling is followed by the rest of an hour's worth of lines
# at that rate (720,000 lines: 100 polls a second, a TX and an RX line each,
# the sizes polling made), so that the log is at its bound (Keep); then the log
# is saved, with the save's peak memory, and cleared.
#   scripts/log-memory.sh [SECONDS] [--hour]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=180
hour_lines=
for arg in "$@"; do
    case "$arg" in
        --hour) hour_lines=720000 ;;
        *) seconds=$arg ;;
    esac
done
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" >/dev/null
display=:92
Xvfb "$display" -noreset -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
port=15021
"$root/build/tools/korvane-demo-slave" --port "$port" >/dev/null &
slave=$!
trap 'kill $slave $xvfb 2>/dev/null || true' EXIT
sleep 1
for qty in 10 125; do
    echo "== Qty $qty, Scan 10 ms, $seconds s${hour_lines:+, then $hour_lines lines in all}"
    DISPLAY=$display "$root/build/tools/korvane-log-memory" 127.0.0.1 "$port" "$qty" "$seconds" \
        $hour_lines 2>/dev/null
done

#!/usr/bin/env bash
# Renews the pictures of the README and of the AppStream metainfo from a real X
# server (Xvfb), with the demo slave over Modbus TCP and over RTU on a socat pty
# pair: polling over TCP, its traffic log, the RTU view and the chart, at the
# default size.
# The same views at the minimum width (700 px) go to build/screenshots/, to check
# the connection row by eye; they are not committed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" >/dev/null
out="$root/docs/screenshots"
narrow="$root/build/screenshots"
mkdir -p "$out" "$narrow"
if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi

display=:91
Xvfb "$display" -noreset -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
port=15020
"$root/build/tools/korvane-demo-slave" --port "$port" >/dev/null &
tcp_slave=$!
# The port scan lists /dev/tty* links to pseudo-terminals: the pair gets two
# such names of twelve characters, as long as /dev/ttyUSB0 is.
rtu_slave_side=/dev/ttyKRV0
rtu_side=/dev/ttyKRV1
"${as_root[@]}" socat "pty,raw,echo=0,perm-late=0666,link=$rtu_slave_side" \
    "pty,raw,echo=0,perm-late=0666,link=$rtu_side" &
pty_pair=$!
trap 'kill $tcp_slave $xvfb 2>/dev/null || true; "${as_root[@]}" kill $pty_pair 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$rtu_side" ] && break; sleep 0.1; done
"$root/build/tools/korvane-demo-slave" --rtu "$rtu_slave_side" 9600 >/dev/null &
rtu_slave=$!
trap 'kill $tcp_slave $rtu_slave $xvfb 2>/dev/null || true; "${as_root[@]}" kill $pty_pair 2>/dev/null || true' EXIT
sleep 1

# shot FILE ARGS...: runs the driver with ARGS and saves its window to FILE.
shot() {
    local file=$1
    shift
    coproc driver { DISPLAY=$display exec "$root/build/tools/korvane-screenshot-driver" "$@" 2>/dev/null; }
    local ready
    read -r ready <&"${driver[0]}"
    [ "$ready" = READY ] || { echo "driver did not get ready for $file" >&2; exit 1; }
    local window
    window=$(DISPLAY=$display xdotool search --name '^Korvane$' | head -n 1)
    DISPLAY=$display xwd -id "$window" -silent | convert xwd:- "$file"
    kill "$driver_PID"
    wait "$driver_PID" 2>/dev/null || true
    echo "wrote $file"
}

shot "$out/polling.png" tcp 127.0.0.1 "$port" data
shot "$out/traffic-log.png" tcp 127.0.0.1 "$port" log
shot "$out/rtu.png" rtu "$rtu_side" 9600 data
shot "$out/chart.png" tcp 127.0.0.1 "$port" chart
shot "$narrow/tcp-700.png" tcp 127.0.0.1 "$port" data 700
shot "$narrow/rtu-700.png" rtu "$rtu_side" 9600 data 700

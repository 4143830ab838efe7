#!/usr/bin/env bash
# Renews the README's pictures: Korvane polling the demo slave, and its traffic
# log, taken from a real X server (Xvfb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" >/dev/null
out="$root/docs/screenshots"
mkdir -p "$out"
display=:91
Xvfb "$display" -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
port=15020
"$root/build/tools/korvane-demo-slave" "$port" >/dev/null &
slave=$!
trap 'kill $slave $xvfb 2>/dev/null || true' EXIT
sleep 1
for view in data log; do
    coproc driver { DISPLAY=$display exec "$root/build/tools/korvane-screenshot-driver" 127.0.0.1 "$port" "$view" 2>/dev/null; }
    read -r ready <&"${driver[0]}"
    [ "$ready" = READY ] || { echo "driver did not get ready" >&2; exit 1; }
    window=$(DISPLAY=$display xdotool search --name '^Korvane$' | head -n 1)
    name=$([ "$view" = data ] && echo polling || echo traffic-log)
    DISPLAY=$display xwd -id "$window" -silent | convert xwd:- "$out/$name.png"
    kill "$driver_PID"
    wait "$driver_PID" 2>/dev/null || true
done
echo "wrote $out/polling.png and $out/traffic-log.png"

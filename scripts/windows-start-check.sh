#!/usr/bin/env bash
# Starts Korvane for Windows under wine on a virtual display, as a user would,
# and checks what the user sees: the main window titled "Korvane", which reads
# "Disconnected" (read off the screen); a second start shows the "Korvane is
# already running" question and no second window, and Cancel ends it with exit
# code 0; a close by the window manager's close message ends the first copy
# with 0, and its settings are in wine's registry then, integers as REG_DWORD.
# The wine prefix is the one WINEPREFIX names; its settings of Korvane are
# removed first.
#   scripts/windows-start-check.sh KORVANE.EXE [SCREENSHOT.png]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=$1
shot=${2:-}
: "${WINEPREFIX:?name the wine prefix}"
export WINEDEBUG=-all
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
key='HKCU\Software\Ostrevan\Korvane'
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "start check: $*" >&2
    exit 1
}

# A window manager's close button sends this message; Xvfb has no window manager.
cc -O2 -o "$work/close_window" "$root/tests/support/close_window.c" -lX11

Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb gave no display"
export DISPLAY=":$(cat "$work/display")"

# A wine server started without this display would keep every window off it.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w
"$wine" reg delete "$key" /f >/dev/null 2>&1 || true

# The visible windows titled exactly so.
windows() { xdotool search --all --onlyvisible --name "^$1\$" 2>/dev/null || true; }
# Until the process shows one window of that name; the first start in a new
# prefix sets wine up for the display, which is slow on a busy machine.
wait_for_window() {
    for _ in $(seq 1800); do
        kill -0 "$2" 2>/dev/null || return 1
        found=$(windows "$1")
        if [ "$(wc -w <<<"$found")" -eq 1 ]; then
            echo "$found"
            return 0
        fi
        sleep 0.1
    done
    return 1
}
# Until the process has ended; its exit code then in $code.
wait_for_exit() {
    for _ in $(seq 300); do
        if ! kill -0 "$1" 2>/dev/null; then
            code=0
            wait "$1" || code=$?
            return 0
        fi
        sleep 0.1
    done
    return 1
}

"$wine" "$exe" >"$work/first.log" 2>&1 &
first=$!
pids+=("$first")
main=$(wait_for_window Korvane "$first") ||
    fail "no window titled Korvane (it ended, or 180 s passed); it wrote: $(cat "$work/first.log")"
# Read off the screen, as a user reads it; the window draws its status once shown.
sleep 2
import -window "$main" "$work/window.png"
convert "$work/window.png" -scale 200% "$work/window-large.png"
tesseract "$work/window-large.png" "$work/window" >/dev/null 2>&1
grep -qx 'Disconnected' "$work/window.txt" ||
    fail "the window does not read Disconnected; it reads: $(tr '\n' ' ' <"$work/window.txt")"
if [ -n "$shot" ]; then cp "$work/window.png" "$shot"; fi
echo "start check: the window Korvane shows, Disconnected"

"$wine" "$exe" >"$work/second.log" 2>&1 &
second=$!
pids+=("$second")
box=$(wait_for_window 'Korvane is already running' "$second") ||
    fail "a second start asked nothing; it wrote: $(cat "$work/second.log")"
[ "$(windows Korvane)" = "$main" ] || fail "a second start opened a window of its own"
xdotool windowfocus --sync "$box"
xdotool key --clearmodifiers Escape
wait_for_exit "$second" || fail "Cancel did not end the second start"
[ "$code" -eq 0 ] || fail "Cancel ended the second start with $code"
[ -z "$(windows 'Korvane is already running')" ] || fail "the question stayed after Cancel"
echo "start check: a second start asks, and Cancel ends it with 0"

"$work/close_window" "$main"
wait_for_exit "$first" || fail "the window did not close on the close message"
[ "$code" -eq 0 ] || fail "the first copy ended with $code"
"$wineserver" -w
"$wine" reg query "$key" >"$work/settings.txt" 2>&1 || fail "no settings in $key after the close"
tr -d '\r' <"$work/settings.txt" >"$work/settings"
grep -Eq '^ +qty +REG_DWORD +0xa$' "$work/settings" || fail "qty is not the number 10: $(cat "$work/settings")"
grep -Eq '^ +protocol +REG_SZ +Modbus RTU$' "$work/settings" ||
    fail "no protocol in the settings: $(cat "$work/settings")"
echo "start check: closed by the close message with 0, settings in $key"

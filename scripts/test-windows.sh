#!/usr/bin/env bash
# Builds the engine and its tests for Windows with mingw-w64 and runs them under
# wine64, against peers on the Linux side: the libmodbus slave over TCP on
# loopback and over RTU on a socat pty pair whose other end wine sees as COM12,
# and a second pair (COM13, COM14) on which the tests' scriptable slave answers.
# Exits non-zero when a test fails.
#   scripts/test-windows.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
dir="$root/build-windows"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_TESTS=ON -DKORVANE_WERROR="${KORVANE_WERROR:-OFF}"
cmake --build "$dir" -j2

# The Linux side's libmodbus slave, built apart from the Windows tree.
peers="$dir/linux-peers"
mkdir -p "$peers"
# shellcheck disable=SC2046
cc -O2 -o "$peers/libmodbus_slave" "$root/tests/support/libmodbus_slave.c" \
    $(pkg-config --cflags --libs libmodbus)

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export WINEPREFIX="$dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    "$wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT

if [ ! -d "$WINEPREFIX/dosdevices" ]; then
    "$wine" wineboot -i >/dev/null 2>&1
fi
# A server that ends as soon as its last program has, so that waiting for it
# after a test does not cost its usual few seconds of grace.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -p0

# Two ends of a null-modem cable, as pseudo-terminals named by links.
pty_pair() {
    rm -f "$1" "$2"
    socat pty,raw,echo=0,link="$1" pty,raw,echo=0,link="$2" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 50); do [ -e "$1" ] && [ -e "$2" ] && return 0; sleep 0.1; done
    echo "socat made no pty pair" >&2
    return 1
}
# Ports above COM9 open only as \\.\COM12, which the line must say.
map_com() { ln -sfn "$2" "$WINEPREFIX/dosdevices/$1"; }

pty_pair "$dir/pty-slave" "$dir/pty-master"
map_com com12 "$dir/pty-master"
"$peers/libmodbus_slave" rtu "$dir/pty-slave" > "$dir/rtu-slave.log" &
pids+=($!)

pty_pair "$dir/pty-responder" "$dir/pty-client"
map_com com13 "$dir/pty-client"
map_com com14 "$dir/pty-responder"

tcp_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$peers/libmodbus_slave" tcp "$tcp_port" > "$dir/tcp-slave.log" &
pids+=($!)
for _ in $(seq 50); do grep -q READY "$dir/tcp-slave.log" 2>/dev/null && break; sleep 0.1; done

export KORVANE_TCP_SLAVE_PORT="$tcp_port"
export KORVANE_RTU_SLAVE_PORT=COM12
export KORVANE_RESPONDER_CLIENT_PORT=COM13
export KORVANE_RESPONDER_PORT=COM14
# wine hands the environment on to the Windows programs.

status=0
passed=0
failed=0
for test in "$dir"/tests/tst_*.exe; do
    name=$(basename "$test" .exe)
    echo "== $name (Windows, under wine)"
    result=0
    "$wine" "$test" > "$dir/$name.log" 2>&1 || result=$?
    # Results count once wine has finished with everything the test started.
    "$wineserver" -w
    if [ "$result" -eq 0 ]; then
        passed=$((passed + 1))
        tail -3 "$dir/$name.log"
    else
        failed=$((failed + 1))
        status=1
        cat "$dir/$name.log"
    fi
done
if [ $((passed + failed)) -eq 0 ]; then
    echo "no Windows test was built" >&2
    exit 1
fi
echo "Windows: $passed passed, $failed failed"
exit $status

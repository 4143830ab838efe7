#!/usr/bin/env bash
# Korvane for Windows, built and tested on Linux: Qt for Windows from
# scripts/qt-windows.sh, the whole program and its tests built once with
# mingw-w64 against it, then
#   - the engine's tests and the window's and link's Qt Test suites under wine64
#     (offscreen), against peers on the Linux side: the libmodbus slave over TCP
#     on loopback and over RTU on a socat pty pair whose other end wine sees as
#     COM12, pymodbus's slave over RTU over TCP, and the tests' scriptable slave
#     on a second pair (COM13, COM14);
#     COM3 is a third, idle pair, so that the port list has a port below COM10;
#   - the installer and the zip (scripts/package-windows.sh), and the installer
#     under wine: a silent install into a fresh prefix, the installed program's
#     start on a virtual display (scripts/windows-start-check.sh), and a silent
#     uninstall that leaves no file and no key of it.
# Exits non-zero when anything fails.
#   scripts/test-windows.sh            all of it
#   scripts/test-windows.sh TEST...    only these tests (tst_connection, ...), no package
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
started=$(date +%s)
qt=$("$root/scripts/qt-windows.sh")
dir="$root/build-windows"
mkdir -p "$dir"
# A build folder configured otherwise (the engine alone, another toolchain) is
# configured afresh: its cache would keep what it had.
toolchain="$root/cmake/mingw-w64-qt.cmake"
if [ -f "$dir/CMakeCache.txt" ] &&
    ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$toolchain" "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DKORVANE_QT_PREFIX="$qt" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_TESTS=ON \
    -DKORVANE_ENGINE_ONLY=OFF -DKORVANE_BENCH=OFF -DKORVANE_WERROR="${KORVANE_WERROR:-OFF}" \
    >"$dir/configure.log" 2>&1 || {
    cat "$dir/configure.log"
    exit 1
}
cmake --build "$dir" -j2
built=$(date +%s)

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
    WINEPREFIX="$dir/wineprefix" "$wineserver" -k 2>/dev/null || true
    WINEPREFIX="$dir/wineprefix-install" "$wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT

if [ ! -d "$WINEPREFIX/dosdevices" ]; then
    "$wine" wineboot -i >/dev/null 2>&1
fi

# Two ends of a null-modem cable, as pseudo-terminals named by links.
pty_pair() {
    rm -f "$1" "$2"
    socat pty,raw,echo=0,link="$1" pty,raw,echo=0,link="$2" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 50); do [ -e "$1" ] && [ -e "$2" ] && return 0; sleep 0.1; done
    echo "socat made no pty pair" >&2
    return 1
}
# A port reaches HARDWARE\DEVICEMAP\SERIALCOMM, which the window's port list
# reads, only through wine's own key; wine makes the device when its server
# starts. Ports above COM9 open only as \\.\COM12, which the line must say.
map_com() { "$wine" reg add 'HKLM\Software\Wine\Ports' /v "$1" /d "$2" /f >/dev/null 2>&1; }

pty_pair "$dir/pty-slave" "$dir/pty-master"
map_com COM12 "$dir/pty-master"
"$peers/libmodbus_slave" rtu "$dir/pty-slave" >"$dir/rtu-slave.log" &
pids+=($!)

pty_pair "$dir/pty-responder" "$dir/pty-client"
map_com COM13 "$dir/pty-client"
map_com COM14 "$dir/pty-responder"

pty_pair "$dir/pty-idle" "$dir/pty-idle-peer"
map_com COM3 "$dir/pty-idle"

# A server that ends as soon as its last program has, so that waiting for it
# after a test does not cost its usual few seconds of grace; started anew, it
# makes the ports mapped above.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w
"$wineserver" -p0

tcp_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$peers/libmodbus_slave" tcp "$tcp_port" >"$dir/tcp-slave.log" &
pids+=($!)
for _ in $(seq 50); do grep -q READY "$dir/tcp-slave.log" 2>/dev/null && break; sleep 0.1; done

# pymodbus's RTU framer on a socket, the independent peer of Modbus RTU over
# TCP; Debian's python, which has Debian's pymodbus.
pymodbus_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 "$root/tests/support/pymodbus_slave.py" rtu-over-tcp "$pymodbus_port" \
    >"$dir/pymodbus-slave.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q READY "$dir/pymodbus-slave.log" 2>/dev/null && break; sleep 0.1; done

# wine hands the environment on to the Windows programs.
export KORVANE_TCP_SLAVE_PORT="$tcp_port"
export KORVANE_PYMODBUS_RTU_OVER_TCP_PORT="$pymodbus_port"
export KORVANE_RTU_SLAVE_PORT=COM12
export KORVANE_RESPONDER_CLIENT_PORT=COM13
export KORVANE_RESPONDER_PORT=COM14
# What the port list must offer, in this order, among what else wine has.
export KORVANE_MAPPED_PORTS="COM3 COM12 COM13 COM14"
# wine keeps the Linux side's QT_ variables from Windows programs, and hands
# them on under a WINE prefix.
export WINEQT_QPA_PLATFORM=offscreen
# The offscreen platform reads fonts from a folder on Windows: Debian's DejaVu.
export WINEQT_QPA_FONTDIR='Z:\usr\share\fonts\truetype\dejavu'
# The settings tests write the registry of this prefix, which is theirs alone.
export KORVANE_OWN_REGISTRY="$WINEPREFIX"
# Qt's DLLs and mingw-w64's runtime, where the test programs find them; Qt
# finds its plugins beside its own DLLs.
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
pthreads=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")
export WINEPATH="Z:${qt//\//\\}\\bin;Z:${runtime//\//\\};Z:${pthreads//\//\\}"

status=0
passed=0
failed=0
if [ $# -gt 0 ]; then
    tests=()
    for name in "$@"; do tests+=("$dir/tests/$name.exe"); done
else
    tests=("$dir"/tests/tst_*.exe)
fi
for test in "${tests[@]}"; do
    name=$(basename "$test" .exe)
    echo "== $name (Windows, under wine)"
    log="$dir/$name.log"
    rm -f "$log"
    args=()
    # Qt Test writes to the debugger, not to a standard output that is no
    # console, unless it is given a file.
    # (grep reads all: one that stopped early would fail the pipe.)
    if x86_64-w64-mingw32-objdump -p "$test" | grep 'DLL Name: Qt6Test.dll' >/dev/null; then
        args=(-o "Z:${log//\//\\},txt")
    fi
    result=0
    # As CTest does on Linux, a test that hangs (a box left open) fails.
    timeout -k 10 600 "$wine" "$test" "${args[@]}" >>"$dir/$name.out" 2>&1 || result=$?
    # Results count once wine has finished with everything the test started.
    timeout -k 10 120 "$wineserver" -w || "$wineserver" -k
    cat "$dir/$name.out" >>"$log"
    rm -f "$dir/$name.out"
    if [ "$result" -eq 0 ]; then
        passed=$((passed + 1))
        grep -E '^(SKIP|Totals)' "$log" || tail -3 "$log"
    else
        failed=$((failed + 1))
        status=1
        cat "$log"
        echo "$name ended with $result"
    fi
done
if [ $((passed + failed)) -eq 0 ]; then
    echo "no Windows test was built" >&2
    exit 1
fi
tested=$(date +%s)
if [ $# -gt 0 ]; then
    echo "Windows: $passed passed, $failed failed"
    exit $status
fi
unset WINEQT_QPA_PLATFORM WINEQT_QPA_FONTDIR WINEPATH KORVANE_OWN_REGISTRY

# The package, from the build above, and the installer as a user runs it.
package_status=0
"$root/scripts/package-windows.sh" "$dir" || package_status=$?
if [ "$package_status" -eq 0 ]; then
    timeout -k 10 900 "$root/scripts/windows-install-check.sh" \
        "$dir/package/Korvane-1.0.0-x64-setup.exe" "$dir/wineprefix-install" \
        "$dir/korvane-windows.png" || package_status=$?
fi
# The portable zip runs from wherever it is unpacked.
if [ "$package_status" -eq 0 ]; then
    unpacked="$dir/portable"
    rm -rf "$unpacked"
    mkdir -p "$unpacked"
    unzip -q "$dir/package/Korvane-1.0.0-x64-portable.zip" -d "$unpacked"
    WINEPREFIX="$dir/wineprefix-install" timeout -k 10 600 \
        "$root/scripts/windows-start-check.sh" "$unpacked/Korvane/korvane.exe" ||
        package_status=$?
fi
if [ "$package_status" -eq 0 ]; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    status=1
fi
finished=$(date +%s)
echo "Windows leg: build $((built - started)) s, tests $((tested - built)) s, package and installer $((finished - tested)) s"
echo "Windows: $passed passed, $failed failed"
exit $status

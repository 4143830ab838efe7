#!/usr/bin/env bash
# Qt for Windows (x86_64-w64-mingw32), built from Debian's own qt6-base source with
# Debian's mingw-w64 and the host's Qt tools (moc, rcc, uic), into a cache outside the
# clone that is keyed by the recipe (the source's version, the toolchain file and the
# configure line), so that a second run costs nothing. A ready build of the same recipe
# in ../shared/qt-windows beside the clone is unpacked instead, when its checksum holds.
# Prints the install prefix as its only line on standard output; the rest goes to
# standard error.
#   scripts/qt-windows.sh
#   KORVANE_QT_CACHE=DIR scripts/qt-windows.sh     another cache (default ~/.cache/korvane)
#   KORVANE_QT_FROM_SOURCE=1 scripts/qt-windows.sh build even when a ready build is there
#   scripts/qt-windows.sh --recipe                 print the recipe and stop
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

qt_version=6.4.2
source_version=6.4.2+dfsg-10
triplet=x86_64-w64-mingw32
# The configure line as it is written down; each entry is one line of the recipe.
configure=(
    "-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake"
    "-DCMAKE_INSTALL_PREFIX=<install prefix> -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON"
    "-DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF"
    "-DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_opengl=OFF -DFEATURE_dbus=OFF"
    "-DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF"
    "-DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_directwrite3=OFF"
)

toolchain() {
    cat <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triplet-gcc-posix)
set(CMAKE_CXX_COMPILER $triplet-g++-posix)
set(CMAKE_RC_COMPILER $triplet-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triplet $1)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

# Word for word what is shipped beside Qt's DLLs, and the cache's key.
recipe() {
    echo "Source: Debian's source package qt6-base $source_version (apt-get source qt6-base), unpacked as"
    echo "qtbase-everywhere-src-$qt_version. Host tools: Debian 12's qt6-base-dev-tools $qt_version (moc, rcc, uic)."
    echo "Toolchain: Debian 12's g++-mingw-w64-x86-64-posix 12 ($triplet-g++-posix)."
    echo
    echo "Toolchain file:"
    toolchain "<install prefix>" | sed 's/^/  /'
    echo
    echo "Configure (from an empty build folder), build and install:"
    echo "  cmake -G Ninja <source> -DCMAKE_TOOLCHAIN_FILE=<toolchain file> \\"
    local last=$((${#configure[@]} - 1))
    for i in "${!configure[@]}"; do
        if [ "$i" -lt "$last" ]; then echo "    ${configure[$i]} \\"; else echo "    ${configure[$i]}"; fi
    done
    echo "  ninja -j2"
    echo "  cmake --install ."
    cat <<'EOF'

Why the last four: Debian's source has no src/3rdparty/wintab (the tablet header is not free), which
the windows and direct2d platform plugins include; with OpenGL off, qwindowswindow.cpp still refers
to dynamic GL; and Gui builds the DirectWrite font database only with Direct2D, while the windows
plugin asks for it whenever DirectWrite 3 is on.

About 1,100 build steps; on 2 cores, roughly 45 to 60 minutes.
EOF
}

if [ "${1:-}" = --recipe ]; then
    recipe
    exit 0
fi

say() { echo "qt-windows: $*" >&2; }

key=$(recipe | sha256sum | cut -c1-16)
cache=$(realpath -m "${KORVANE_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane}")
case "$cache" in
"$root" | "$root"/*)
    say "the cache $cache lies inside the clone; name one outside it"
    exit 1
    ;;
esac
entry="$cache/qt-$qt_version-$triplet-$key"
prefix="$entry/prefix"
if [ -f "$entry/done" ]; then
    echo "$prefix"
    exit 0
fi
mkdir -p "$cache"
exec 9>"$cache/qt-$key.lock"
if ! flock -n 9; then
    say "another run is making $entry; waiting for it"
    flock 9
fi
if [ -f "$entry/done" ]; then
    echo "$prefix"
    exit 0
fi
rm -rf "$entry"
mkdir -p "$entry"

# The ready build counts only when it says it was made by this very recipe.
ready="$root/../shared/qt-windows"
tarball="qt-$qt_version-$triplet.tar.xz"
if [ -z "${KORVANE_QT_FROM_SOURCE:-}" ] && [ -f "$ready/$tarball" ]; then
    if ! recipe | cmp -s - "$ready/recipe.txt"; then
        say "$ready was made by another recipe; building from source"
    elif ! grep -q "[[:space:]]\*\?$tarball\$" "$ready/SHA256SUMS" 2>/dev/null ||
        ! (cd "$ready" && sha256sum --quiet -c SHA256SUMS) >&2; then
        say "$ready/$tarball does not match its SHA256SUMS; building from source"
    else
        say "unpacking the ready build from $ready"
        mkdir -p "$entry/unpacking"
        tar -xJf "$ready/$tarball" -C "$entry/unpacking"
        mv "$entry/unpacking" "$prefix"
        recipe >"$entry/recipe.txt"
        touch "$entry/done"
        echo "$prefix"
        exit 0
    fi
fi

# What the recipe names must be what this machine has.
host_tools=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null || true)
if [ "${host_tools%%+*}" != "$qt_version" ]; then
    say "the host's Qt tools are qt6-base-dev-tools '${host_tools:-missing}', not $qt_version (scripts/setup.sh installs them)"
    exit 1
fi
compiler=$("$triplet-g++-posix" -dumpversion 2>/dev/null || true)
if [ "${compiler%%[.-]*}" != 12 ]; then
    say "$triplet-g++-posix is '${compiler:-missing}', not 12 (scripts/setup.sh installs it)"
    exit 1
fi

work="$entry/work"
mkdir -p "$work"
started=$(date +%s)

# Debian's source, through deb-src entries made from this machine's own apt sources,
# in a list of this script's own: nothing of the system's apt set-up changes.
apt_dir="$work/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
eval "$(apt-config shell system_list Dir::Etc::sourcelist/f system_parts Dir::Etc::sourceparts/d)"
{
    if [ -f "$system_list" ]; then cat "$system_list"; fi
    for f in "$system_parts"*.list; do if [ -f "$f" ]; then cat "$f"; fi; done
} | sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' >"$apt_dir/sources.list"
for f in "$system_parts"*.sources; do
    [ -f "$f" ] || continue
    # Stanzas are apart by blank lines; one that is switched off stays off.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         !/(^|\n)Enabled:[[:space:]]*no/ && /(^|\n)Types:[^\n]*(^|[[:space:]])deb([[:space:]]|$)/ {
             sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' \
        "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
done
if ! grep -qs deb-src "$apt_dir/sources.list" "$apt_dir/sources.list.d/"*; then
    say "this machine's apt sources hold no deb entry to make deb-src entries of"
    exit 1
fi
apt_options=(
    -o Dir::Etc::SourceList="$apt_dir/sources.list"
    -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
    -o Dir::State::Lists="$apt_dir/lists"
    -o Dir::Cache="$apt_dir/cache"
)
# The files are this script's own, where apt's download user may not reach.
if [ "$(id -u)" -eq 0 ]; then apt_options+=(-o APT::Sandbox::User=root); fi
say "fetching Debian's source of qt6-base $source_version"
apt-get "${apt_options[@]}" -qq update >&2
# apt checks every file of the source package against the signed index it came from.
(cd "$work" && apt-get "${apt_options[@]}" -q --only-source --download-only source "qt6-base=$source_version" >&2) || {
    say "Debian's mirrors did not give qt6-base $source_version (a point release of Debian may have replaced it: the recipe names the version to build)"
    exit 1
}
source="$work/qtbase-everywhere-src-$qt_version"
dpkg-source -x "$work/qt6-base_$source_version.dsc" "$source" >"$work/unpack.log" 2>&1 || {
    tail -20 "$work/unpack.log" >&2
    exit 1
}
if [ ! -f "$source/CMakeLists.txt" ]; then
    say "the source package did not unpack as $source"
    exit 1
fi
unpacked=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
if [ "$unpacked" != "$source_version" ]; then
    say "the source unpacked is $unpacked, not $source_version"
    exit 1
fi
fetched=$(date +%s)

toolchain "$prefix" >"$work/toolchain.cmake"
options=()
for line in "${configure[@]}"; do
    read -r -a words <<<"${line//<install prefix>/$prefix}"
    options+=("${words[@]}")
done
say "configuring"
cmake -G Ninja -S "$source" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    "${options[@]}" >"$work/configure.log" 2>&1 || {
    tail -40 "$work/configure.log" >&2
    exit 1
}
steps=$(ninja -C "$work/build" -n | grep -c '^\[' || true)
say "building ($steps steps; the log is $work/build.log)"
ninja -C "$work/build" -j2 >"$work/build.log" 2>&1 || {
    tail -40 "$work/build.log" >&2
    exit 1
}
cmake --install "$work/build" >"$work/install.log" 2>&1
for dll in bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll bin/Qt6Test.dll \
    plugins/platforms/qwindows.dll plugins/platforms/qoffscreen.dll \
    plugins/styles/qwindowsvistastyle.dll; do
    if [ ! -f "$prefix/$dll" ]; then
        say "the build installed no $dll"
        exit 1
    fi
done
built=$(date +%s)
recipe >"$entry/recipe.txt"
echo "built from source on $(date -u +%F) in $((built - started)) s: fetch and unpack $((fetched - started)) s; configure, $steps build steps and install $((built - fetched)) s; $(nproc) cores" |
    tee "$entry/built.txt" >&2
rm -rf "$work"
touch "$entry/done"
echo "$prefix"

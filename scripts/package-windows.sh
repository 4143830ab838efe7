#!/usr/bin/env bash
# Korvane's Windows package, made from a Windows build (scripts/test-windows.sh
# makes one in build-windows/): the program's folder (cmake --install, then
# stripped), the portable zip of it and the NSIS installer, in <build>/package/.
#   scripts/package-windows.sh [BUILD]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "${1:-$root/build-windows}" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
out="$dir/package"
stage="$out/Korvane"
rm -rf "$out"
mkdir -p "$out"
cmake --install "$dir" --prefix "$stage" >"$out/install.log"
find "$stage" \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +

# The folder imports nothing but its own DLLs and Windows' own.
imports=$(find "$stage" \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-objdump -p {} + |
    sed -n 's/^[[:space:]]*DLL Name: //p' | sort -fu)
shipped=$(find "$stage" -maxdepth 1 -name '*.dll' -printf '%f\n' | sort -f)
foreign=()
for dll in $imports; do
    if grep -qixF "$dll" <<<"$shipped"; then continue; fi
    case "${dll,,}" in
    advapi32.dll | authz.dll | comdlg32.dll | d3d9.dll | d3d11.dll | dwmapi.dll | dxgi.dll | \
        gdi32.dll | imm32.dll | kernel32.dll | mpr.dll | msvcrt.dll | mswsock.dll | netapi32.dll | \
        ole32.dll | oleaut32.dll | shcore.dll | shell32.dll | shlwapi.dll | user32.dll | \
        userenv.dll | uxtheme.dll | version.dll | winmm.dll | ws2_32.dll | wtsapi32.dll | \
        api-ms-win-*) ;;
    *) foreign+=("$dll") ;;
    esac
done
if [ ${#foreign[@]} -gt 0 ]; then
    echo "package-windows: imported but neither shipped nor Windows' own: ${foreign[*]}" >&2
    exit 1
fi
subsystem=$(x86_64-w64-mingw32-objdump -p "$stage/korvane.exe" | sed -n 's/^Subsystem[[:space:]]*//p')
if [[ "$subsystem" != *"Windows GUI"* ]]; then
    echo "package-windows: korvane.exe is no GUI program ($subsystem)" >&2
    exit 1
fi

# Explorer shows its icon and its version: both are in its resources.
if ! x86_64-w64-mingw32-objdump -h "$stage/korvane.exe" | grep -q '[[:space:]]\.rsrc[[:space:]]'; then
    echo "package-windows: korvane.exe has no resources (icon, version)" >&2
    exit 1
fi
resources=$(strings -el "$stage/korvane.exe")
for wanted in CompanyName Ostrevan ProductName Korvane ProductVersion "$version"; do
    if ! grep -qxF "$wanted" <<<"$resources"; then
        echo "package-windows: korvane.exe's version information lacks $wanted" >&2
        exit 1
    fi
done

(cd "$out" && zip -q -r -X "Korvane-$version-x64-portable.zip" Korvane)

# What the installer puts in place and the uninstaller takes away again, file
# by file, so that nothing else in the folder is touched.
files="$out/files.nsh"
{
    echo '!macro InstallFiles'
    (cd "$stage" && find . -type d | sort) | while read -r d; do
        d=${d#./}
        d=${d#.}
        win=${d//\//\\}
        echo "    SetOutPath \"\$INSTDIR${win:+\\$win}\""
        (cd "$stage/${d:-.}" && find . -maxdepth 1 -type f | sort) | while read -r f; do
            echo "    File \"$stage/${d:+$d/}${f#./}\""
        done
    done
    echo '    SetOutPath "$INSTDIR"'
    echo '!macroend'
    echo '!macro RemoveFiles'
    (cd "$stage" && find . -type f | sort) | while read -r f; do
        f=${f#./}
        echo "    Delete \"\$INSTDIR\\${f//\//\\}\""
    done
    (cd "$stage" && find . -mindepth 1 -type d | sort -r) | while read -r d; do
        d=${d#./}
        echo "    RMDir \"\$INSTDIR\\${d//\//\\}\""
    done
    echo '!macroend'
} >"$files"
size_kb=$(du -sk "$stage" | cut -f1)
makensis -V2 -DVERSION="$version" -DFILES="$files" -DSIZE_KB="$size_kb" \
    -DICON="$root/resources/icons/korvane.ico" -DOUTFILE="$out/Korvane-$version-x64-setup.exe" \
    "$root/packaging/windows/korvane.nsi"
ls -l "$out"/*.exe "$out"/*.zip

#!/usr/bin/env bash
# The installer as a user meets it, under wine in a fresh prefix: a silent
# install (/S) lands in the user's AppData\Local\Programs\Korvane with a Start
# menu entry and the Uninstall key (name, version, publisher, icon); the
# installed program passes scripts/windows-start-check.sh; a silent uninstall
# leaves no file and no key of it, and the user's settings stay.
#   scripts/windows-install-check.sh SETUP.EXE PREFIX [SCREENSHOT.png]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
setup=$(realpath "$1")
export WINEPREFIX=$2
shot=${3:-}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvane'
settings_key='HKCU\Software\Ostrevan\Korvane'
trap '"$wineserver" -k 2>/dev/null || true' EXIT
fail() {
    echo "install check: $*" >&2
    exit 1
}

"$wineserver" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
"$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w

# A Windows folder of this user, as a Linux path.
folder() {
    local windows
    windows=$("$wine" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')
    # dosdevices/c: links to drive_c: a path with a colon would not go back to wine.
    realpath "$("$wine" winepath -u "$windows" 2>/dev/null | tr -d '\r')"
}
local_appdata=$(folder LOCALAPPDATA)
start_menu="$(folder APPDATA)/Microsoft/Windows/Start Menu/Programs"
installed="$local_appdata/Programs/Korvane"

"$wine" "$setup" /S
"$wineserver" -w
for file in korvane.exe uninstall.exe icon.png Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll \
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll \
    styles/qwindowsvistastyle.dll licenses/Qt/LGPL-3.0.txt licenses/Qt/recipe.txt; do
    [ -f "$installed/$file" ] || fail "no $file in $installed"
done
[ -f "$start_menu/Korvane.lnk" ] || fail "no Start menu entry in $start_menu"
"$wine" reg query "$uninstall_key" 2>/dev/null | tr -d '\r' >"$WINEPREFIX/uninstall-key.txt" ||
    fail "no $uninstall_key"
for value in 'DisplayName +REG_SZ +Korvane' 'DisplayVersion +REG_SZ +1\.0\.0' \
    'Publisher +REG_SZ +Ostrevan' 'DisplayIcon +REG_SZ +.*\\korvane\.exe,0' \
    'UninstallString +REG_SZ +".*\\uninstall\.exe"'; do
    grep -Eq "^ +$value\$" "$WINEPREFIX/uninstall-key.txt" ||
        fail "$uninstall_key lacks $value: $(cat "$WINEPREFIX/uninstall-key.txt")"
done
echo "install check: installed in $installed, with its Start menu entry and Uninstall key"

"$root/scripts/windows-start-check.sh" "$installed/korvane.exe" "$shot"

"$wine" "$installed/uninstall.exe" /S
# The uninstaller runs on from a copy of itself; the server ends after it.
"$wineserver" -w
[ ! -e "$installed" ] || fail "the uninstall left $(cd "$installed" && find . | tr '\n' ' ')"
[ ! -e "$start_menu/Korvane.lnk" ] || fail "the uninstall left the Start menu entry"
if "$wine" reg query "$uninstall_key" >/dev/null 2>&1; then
    fail "the uninstall left $uninstall_key"
fi
"$wine" reg query "$settings_key" >/dev/null 2>&1 || fail "the uninstall took the user's settings"
echo "install check: uninstalled without a trace, the user's settings kept"

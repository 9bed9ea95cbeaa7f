#!/usr/bin/env bash
# The installer and the portable zip under Wine: silent install (files, Start-menu shortcut, uninstall
# entry with version, publisher and icon), the installed program starts and fails cleanly for lack of
# the runtime, the zip holds the program and every DLL it loads, and a silent uninstall removes all of
# it while the user's settings and Credential Manager entry stay.
#   check-packages.sh DIST_DIR BIN_DIR   (needs DISPLAY and WINEPREFIX, as run.sh sets them)
set -uo pipefail
dist=${1:?dist dir} bin=${2:?bin dir}
: "${DISPLAY:?}" "${WINEPREFIX:?}"
export WINEDEBUG=-all ZELVANO_API_KEY=zlv_0123456789abcdefghijklmnopqrstuvwxyz0123
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
fail=0
bad() { echo "check-packages: $*" >&2; fail=1; }
user_dir="$WINEPREFIX/drive_c/users/$(whoami)"
install_dir="$user_dir/AppData/Local/Programs/Zelvano Clientarea"
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Zelvano Clientarea.lnk"
settings="$user_dir/AppData/Roaming/com.zelvano.clientarea/settings.json"
control_data="$user_dir/AppData/Local/com.zelvano.clientarea/WebView2"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.zelvano.clientarea'
credential=session-token.com.zelvano.clientarea
probe="$bin/window_probe.exe"
setup=$(ls "$dist"/zelvano-clientarea-*-setup.exe 2>/dev/null)
zip=$(ls "$dist"/zelvano-clientarea-*-windows-x64.zip 2>/dev/null)
version=$(basename "$setup" | sed -E 's/^zelvano-clientarea-(.*)-setup\.exe$/\1/')
[ -f "$setup" ] || bad "no installer in $dist"
[ -f "$zip" ] || bad "no portable zip in $dist"

# What the user already has, which the uninstaller must leave alone.
mkdir -p "$(dirname "$settings")" && printf '{"lang":"en"}' >"$settings"
wine "$probe" cred-write "$credential" "a-session-token" || bad "cannot store the test credential"

wine "$setup" /S || bad "silent install failed ($?)"
for f in zelvano-clientarea.exe WebView2Loader.dll WebView2Loader-LICENSE.txt uninstall.exe; do
  [ -f "$install_dir/$f" ] || bad "installed files lack $f"
done
[ -f "$shortcut" ] || bad "no Start-menu shortcut"
wine reg query "$key" >"$tmp/key.txt" 2>&1 || bad "no uninstall entry: $(cat "$tmp/key.txt")"
tr -d '\r' <"$tmp/key.txt" >"$tmp/key"
for want in "DisplayName.*Zelvano Clientarea" "DisplayVersion.*$version" "Publisher.*Zelvano" \
            "DisplayIcon.*zelvano-clientarea.exe,0" "UninstallString.*uninstall.exe"; do
  grep -Eq "$want" "$tmp/key" || bad "uninstall entry lacks $want"
done

# The installed program: its notice, its stderr line, status 1.
(cd "$install_dir" && wine zelvano-clientarea.exe >/dev/null 2>"$tmp/run.err" </dev/null; echo $? >"$tmp/run.rc") &
wine "$probe" dismiss | tr -d '\r' >"$tmp/box" || bad "installed program: no notice"
wait
grep -q "needs the Microsoft Edge WebView2 Runtime" "$tmp/box" || bad "installed program's notice: $(cat "$tmp/box")"
[ "$(cat "$tmp/run.rc")" = 1 ] || bad "installed program exited $(cat "$tmp/run.rc"), expected 1"
grep -q "^Failed to setup app: the Microsoft Edge WebView2 Runtime is not installed" "$tmp/run.err" ||
  bad "installed program's stderr: $(cat "$tmp/run.err")"

# The portable zip: the program, the loader and its licence, and nothing it imports is missing.
mkdir "$tmp/zip"
(cd "$tmp/zip" && cmake -E tar xf "$zip") || bad "cannot unpack the zip"
for f in zelvano-clientarea.exe WebView2Loader.dll WebView2Loader-LICENSE.txt; do
  [ -f "$tmp/zip/zelvano-clientarea/$f" ] || bad "the zip lacks $f"
done
for exe in "$tmp/zip/zelvano-clientarea/zelvano-clientarea.exe" "$tmp/zip/zelvano-clientarea/WebView2Loader.dll"; do
  for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/{print $3}'); do
    [ -f "$tmp/zip/zelvano-clientarea/$dll" ] && continue
    # A system DLL every Windows 10/11 has (Wine has its own of each).
    [ -f "$WINEPREFIX/drive_c/windows/system32/$(echo "$dll" | tr '[:upper:]' '[:lower:]')" ] || bad "$(basename "$exe") needs $dll, which is neither in the zip nor a system DLL"
  done
done

# What the control keeps (a cache of ours) goes with the program.
mkdir -p "$control_data/EBWebView" && echo cache >"$control_data/EBWebView/data"
wine "$install_dir/uninstall.exe" /S || bad "silent uninstall failed ($?)"
# The uninstaller copies itself away and runs from there: wait for it to finish. The install folder
# goes before the control's data and the uninstall entry last, so all three are waited for.
finished() { [ ! -e "$install_dir" ] && [ ! -e "$control_data" ] && ! wine reg query "$key" >/dev/null 2>&1; }
for _ in $(seq 1 50); do finished && break; sleep 0.2; done
[ -e "$install_dir" ] && bad "the install folder is still there: $(ls -A "$install_dir")"
[ -e "$shortcut" ] && bad "the shortcut is still there"
[ -e "$control_data" ] && bad "the control's data folder is still there"
wine reg query "$key" >/dev/null 2>&1 && bad "the uninstall entry is still there"
[ -f "$settings" ] || bad "the uninstaller removed the user's settings"
wine "$probe" cred-present "$credential" || bad "the uninstaller removed the Credential Manager entry"
exit $fail

#!/usr/bin/env bash
# The installer and the portable zip under Wine: silent install (files, Start-menu shortcut, uninstall
# entry with version, publisher and icon), the installed program starts and fails cleanly for lack of
# the runtime, the zip holds the program and every DLL it loads, nothing shipped carries debug sections.
# A running program: a silent upgrade or uninstall closes it, or fails with a non-zero exit code and
# changes nothing when the files stay held; the interactive installer asks in the system's language
# (Turkish here) and stops or closes it. A silent uninstall removes the program while the user's
# settings and Credential Manager entry stay; the interactive one (English here) asks to close the
# program and removes them too when the user says so.
#   check-packages.sh DIST_DIR BIN_DIR   (needs DISPLAY and WINEPREFIX, as run.sh sets them)
set -uo pipefail
dist=$(realpath "${1:?dist dir}") bin=$(realpath "${2:?bin dir}")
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
no_debug() {  # no_debug WHAT FILE…
  local what=$1 f sections
  shift
  for f in "$@"; do
    sections=$(x86_64-w64-mingw32-objdump -h "$f" 2>/dev/null | awk '$2 ~ /^\.debug/ {print $2}' | tr '\n' ' ')
    [ -z "$sections" ] || bad "$what $(basename "$f") carries debug sections: $sections"
  done
}
no_debug "installed" "$install_dir"/*.exe "$install_dir"/*.dll
[ -f "$dist/zelvano-hostctl.exe" ] || bad "no zelvano-hostctl.exe in $dist"
no_debug "shipped" "$dist/zelvano-hostctl.exe"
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
no_debug "the zip's" "$tmp/zip/zelvano-clientarea"/*.exe "$tmp/zip/zelvano-clientarea"/*.dll
for exe in "$tmp/zip/zelvano-clientarea/zelvano-clientarea.exe" "$tmp/zip/zelvano-clientarea/WebView2Loader.dll"; do
  for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/{print $3}'); do
    [ -f "$tmp/zip/zelvano-clientarea/$dll" ] && continue
    # A system DLL every Windows 10/11 has (Wine has its own of each).
    [ -f "$WINEPREFIX/drive_c/windows/system32/$(echo "$dll" | tr '[:upper:]' '[:lower:]')" ] || bad "$(basename "$exe") needs $dll, which is neither in the zip nor a system DLL"
  done
done

# ---- A running program, and files it holds.
key_value() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p"; }
quiet_uninstall=$(key_value QuietUninstallString)
program=
start_program() {  # the installed program, waiting on its notice: running, as a user's would be
  (cd "$install_dir" && exec wine zelvano-clientarea.exe >/dev/null 2>&1 </dev/null) &
  program=$!
  wine "$probe" window || bad "the installed program shows no window"
}
program_ended() {  # program_ended WHAT: the program started last has ended (within 20 s)
  for _ in $(seq 1 200); do kill -0 "$program" 2>/dev/null || { wait "$program"; return 0; }; sleep 0.1; done
  bad "$1: the running program was not closed"
  kill "$program"; wait "$program"
}
old_stamp() { touch -d 2001-01-01 "$install_dir/zelvano-clientarea.exe"; }
kept_old() { [ "$(date -r "$install_dir/zelvano-clientarea.exe" +%Y)" = 2001 ]; }
finished() {  # finished JOB WHAT: the installer or uninstaller JOB has ended (within 40 s), else it is ended
  for _ in $(seq 1 400); do kill -0 "$1" 2>/dev/null || { wait "$1"; return 0; }; sleep 0.1; done
  bad "$2 did not end"
  pkill -P "$1"; kill "$1"; wait "$1"
}
all_installed() {
  local f
  for f in zelvano-clientarea.exe WebView2Loader.dll WebView2Loader-LICENSE.txt uninstall.exe; do
    [ -f "$install_dir/$f" ] || return 1
  done
  wine reg query "$key" >/dev/null 2>&1
}

# Files held by something that cannot be closed: the silent upgrade and uninstall fail and change nothing.
old_stamp
wine "$probe" hold "$(wine winepath -w "$install_dir/zelvano-clientarea.exe" | tr -d '\r')" 60 >"$tmp/hold" 2>/dev/null &
holder=$!
for _ in $(seq 1 100); do grep -qs held "$tmp/hold" && break; sleep 0.1; done
wine "$setup" /S && bad "a silent upgrade over held files succeeded"
kept_old || bad "a failed silent upgrade replaced the program"
[ -n "$quiet_uninstall" ] || bad "the uninstall entry has no QuietUninstallString"
wine "$probe" run "$quiet_uninstall" && bad "a silent uninstall of held files succeeded"
all_installed || bad "a failed silent uninstall removed something"
kill "$holder"; wait "$holder" 2>/dev/null

# Running: a silent upgrade closes it and replaces it.
start_program
old_stamp
wine "$setup" /S || bad "a silent upgrade over the running program failed ($?)"
program_ended "silent upgrade"
kept_old && bad "a silent upgrade kept the old program"

# Interactive, in the system's language: the installer asks; Cancel changes nothing, OK closes it.
start_program
old_stamp
(LC_ALL=tr_TR.UTF-8 wine "$setup" >/dev/null 2>&1; echo $? >"$tmp/setup.rc") &
setup_job=$!
wine "$probe" press 2 | tr -d '\r' >"$tmp/ask" || bad "the interactive installer did not ask about the running program"
grep -q "^text: Zelvano Clientarea çalışıyor" "$tmp/ask" || bad "the installer's question is not Turkish: $(cat "$tmp/ask")"
finished "$setup_job" "the installer stopped by the user"
[ "$(cat "$tmp/setup.rc")" = 1 ] || bad "an installer stopped by the user exited $(cat "$tmp/setup.rc"), expected 1"
kill -0 "$program" 2>/dev/null || bad "an installer stopped by the user closed the program"
kept_old || bad "an installer stopped by the user replaced the program"
(LC_ALL=tr_TR.UTF-8 wine "$setup" >/dev/null 2>&1; echo $? >"$tmp/setup.rc") &
setup_job=$!
{ wine "$probe" press 1 && wine "$probe" press 1 '&Kur' && wine "$probe" press 7 && wine "$probe" press 1 '&Kapat'; } >"$tmp/pages" ||
  bad "the interactive installer's pages: $(tr -d '\r' <"$tmp/pages")"
finished "$setup_job" "the interactive installer"
[ "$(cat "$tmp/setup.rc")" = 0 ] || bad "the interactive installer exited $(cat "$tmp/setup.rc")"
program_ended "interactive installer"
kept_old && bad "the interactive installer kept the old program"

# Running: the silent uninstall (as the entry's QuietUninstallString runs it) closes it and removes all.
start_program
# What the control keeps (a cache of ours) goes with the program.
mkdir -p "$control_data/EBWebView" && echo cache >"$control_data/EBWebView/data"
wine "$probe" run "$quiet_uninstall" || bad "silent uninstall failed ($?)"
program_ended "silent uninstall"
# Run in place, the uninstaller's own file and the folder go a moment after it has ended.
for _ in $(seq 1 50); do [ -e "$install_dir" ] || break; sleep 0.2; done
[ -e "$install_dir" ] && bad "the install folder is still there: $(ls -A "$install_dir")"
[ -e "$shortcut" ] && bad "the shortcut is still there"
[ -e "$control_data" ] && bad "the control's data folder is still there"
wine reg query "$key" >/dev/null 2>&1 && bad "the uninstall entry is still there"
[ -f "$settings" ] || bad "the uninstaller removed the user's settings"
wine "$probe" cred-present "$credential" || bad "the uninstaller removed the Credential Manager entry"

# Interactive, in English, over the running program: asked, the uninstaller closes it and removes the
# settings and the sign-in too.
wine "$setup" /S || bad "silent install failed ($?)"
start_program
(LC_ALL=en_US.UTF-8 wine "$install_dir/uninstall.exe" >/dev/null 2>&1) &
uninstall_job=$!
{ wine "$probe" press 1 '&Uninstall' && wine "$probe" press 6 && wine "$probe" press 1 && wine "$probe" press 1 '&Close'; } |
  tr -d '\r' >"$tmp/pages" || bad "the interactive uninstaller's pages: $(cat "$tmp/pages")"
grep -q "^text: Also remove your Zelvano Clientarea settings and your sign-in" "$tmp/pages" ||
  bad "the uninstaller did not ask about the settings in English: $(cat "$tmp/pages")"
grep -q "^text: Zelvano Clientarea is running" "$tmp/pages" ||
  bad "the uninstaller did not ask about the running program in English: $(cat "$tmp/pages")"
finished "$uninstall_job" "the interactive uninstaller"
program_ended "interactive uninstaller"
for _ in $(seq 1 50); do [ -e "$install_dir" ] || break; sleep 0.2; done
[ -e "$install_dir" ] && bad "the interactive uninstall left the install folder: $(ls -A "$install_dir")"
[ -e "$settings" ] && bad "asked to, the uninstaller kept the user's settings"
wine "$probe" cred-present "$credential" && bad "asked to, the uninstaller kept the Credential Manager entry"
exit $fail

#!/usr/bin/env bash
# zelvano-clientarea.exe under Wine and Xvfb, where no WebView2 runtime exists: the window as the X
# server sees it (one window, its title and class, 1180x780 inner size, 900x600 minimum, icon; the same
# logical sizes at 150 % scaling, and the screen's height at 200 %), then the missing-runtime path in
# each saved language (the message box's text, all of it Turkish in Turkish, the line on standard
# error, exit status 1), a missing loader DLL as a damaged installation, and a failed setup reported
# in the missing runtime's place.
#   check-gui.sh BIN_DIR   (BIN_DIR holds zelvano-clientarea.exe and window_probe.exe; needs DISPLAY
#                           and WINEPREFIX, as run.sh sets them)
set -uo pipefail
bin=${1:?bin dir}
: "${DISPLAY:?}" "${WINEPREFIX:?}"
export WINEDEBUG=-all ZELVANO_API_KEY=zlv_0123456789abcdefghijklmnopqrstuvwxyz0123
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
fail=0
bad() { echo "check-gui: $*" >&2; fail=1; }
settings_dir="$WINEPREFIX/drive_c/users/$(whoami)/AppData/Roaming/com.zelvano.clientarea"

# The X window of the main window: the one titled "Zelvano Clientarea" that no other window is transient for.
main_count() { xwininfo -root -tree 2>/dev/null | grep -c '"Zelvano Clientarea"'; }
main_xid() {
  for _ in $(seq 1 100); do
    for id in $(xwininfo -root -tree 2>/dev/null | grep '"Zelvano Clientarea"' | awk '{print $1}'); do
      xprop -id "$id" WM_TRANSIENT_FOR 2>/dev/null | grep -q 'window id' || { echo "$id"; return 0; }
    done
    sleep 0.05
  done
  return 1
}
size_of() { xwininfo -id "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}'; }
settles_at() {  # settles_at XID SIZE: the window reaches SIZE within a few seconds (Wine sizes it after mapping)
  for _ in $(seq 1 60); do [ "$(size_of "$1")" = "$2" ] && return 0; sleep 0.05; done
  return 1
}
has_icon() {
  for _ in $(seq 1 60); do xprop -id "$1" _NET_WM_ICON 2>/dev/null | grep -q 'Icon (32 x 32)' && return 0; sleep 0.05; done
  return 1
}

start_app() {  # start_app NAME [VAR=VALUE…]: the program in the background, its streams in $tmp/NAME.*
  local name=$1
  shift
  (cd "$bin" && env "$@" wine zelvano-clientarea.exe >"$tmp/$name.out" 2>"$tmp/$name.err" </dev/null
   echo $? >"$tmp/$name.rc") &
}
finish_app() {  # finish_app NAME LANGUAGE-WORD: dismisses the box, checks its text, the stderr line, the status
  wine "$bin/window_probe.exe" dismiss 2>&1 | tr -d "\r" >"$tmp/$1.box" || bad "$1: $(cat "$tmp/$1.box")"
  for _ in $(seq 1 100); do [ -s "$tmp/$1.rc" ] && break; sleep 0.05; done
  grep -q "^title: Zelvano Clientarea" "$tmp/$1.box" || bad "$1: box title: $(cat "$tmp/$1.box")"
  grep -q "^text: .*$2.*developer.microsoft.com/microsoft-edge/webview2" "$tmp/$1.box" ||
    bad "$1: box text is not the $2 notice: $(cat "$tmp/$1.box")"
  [ "$(cat "$tmp/$1.rc" 2>/dev/null)" = 1 ] || bad "$1: exit status '$(cat "$tmp/$1.rc" 2>/dev/null)', expected 1"
  grep -qx "Failed to setup app: the Microsoft Edge WebView2 Runtime is not installed (.*0x80070002)" "$tmp/$1.err" ||
    bad "$1: standard error: $(cat "$tmp/$1.err")"
}

# A GUI program still answers on its standard streams when they are given to it.
version=$(cd "$bin" && wine zelvano-clientarea.exe --version </dev/null 2>&1 | tr -d '\r')
[ "$version" = "Zelvano Clientarea 0.1.0" ] || bad "--version printed '$version'"
(cd "$bin" && wine zelvano-clientarea.exe --no-such-flag >"$tmp/arg.out" 2>"$tmp/arg.err" </dev/null)
[ $? = 1 ] || bad "an unknown argument did not end with status 1"
grep -q "^error while running Zelvano Clientarea: unknown argument --no-such-flag" "$tmp/arg.err" ||
  bad "an unknown argument: $(cat "$tmp/arg.err")"

# English saved: the window first, while the notice is up.
mkdir -p "$settings_dir" && printf '{"lang":"en"}' >"$settings_dir/settings.json"
start_app en
if xid=$(main_xid); then
  settles_at "$xid" 1180x780 || bad "inner size $(size_of "$xid"), expected 1180x780"
  # The main window and the notice it owns, nothing else.
  for _ in $(seq 1 60); do [ "$(main_count)" -ge 2 ] && break; sleep 0.05; done
  [ "$(main_count)" = 2 ] || bad "$(main_count) windows titled Zelvano Clientarea, expected the window and its notice"
  has_icon "$xid" || bad "the window has no 32x32 icon"
  shrunk=$(wine "$bin/window_probe.exe" shrink 300 200 | tr -d "\r")
  [ "$shrunk" = "client 900x600" ] || bad "shrinking gave '$shrunk', expected client 900x600"
  settles_at "$xid" 900x600 || bad "after shrinking the X window is $(size_of "$xid"), expected 900x600"
else
  bad "no main window appeared"
fi
finish_app en "needs the Microsoft Edge WebView2 Runtime"

# No saved language: Turkish.
rm -f "$settings_dir/settings.json"
start_app tr
finish_app tr "Microsoft Edge WebView2 Runtime gerektirir"
wait
# Turkish throughout: the cause in brackets too.
grep -Eq "creating|not installed|failed" "$tmp/tr.box" && bad "tr: English in the Turkish notice: $(cat "$tmp/tr.box")"
grep -q "(WebView2 ortamı oluşturulurken: 0x80070002)" "$tmp/tr.box" || bad "tr: the cause is not in Turkish: $(cat "$tmp/tr.box")"

# The program without the loader DLL beside it: a damaged installation to reinstall, not a missing runtime.
mkdir "$tmp/no-loader" && cp "$bin/zelvano-clientarea.exe" "$tmp/no-loader/"
(cd "$tmp/no-loader" && wine zelvano-clientarea.exe >/dev/null 2>"$tmp/no-loader.err" </dev/null; echo $? >"$tmp/no-loader.rc") &
wine "$bin/window_probe.exe" dismiss 2>&1 | tr -d "\r" >"$tmp/no-loader.box" || bad "no loader: $(cat "$tmp/no-loader.box")"
wait
grep -q "^text: Zelvano Clientarea başlatılamıyor: kurulumu bozuk .*yeniden kurun" "$tmp/no-loader.box" ||
  bad "no loader: the notice is not the damaged installation's: $(cat "$tmp/no-loader.box")"
grep -q "gerektirir" "$tmp/no-loader.box" && bad "no loader: reported as a missing runtime: $(cat "$tmp/no-loader.box")"
grep -q "^Failed to setup app: WebView2Loader.dll is missing or damaged" "$tmp/no-loader.err" ||
  bad "no loader: standard error: $(cat "$tmp/no-loader.err")"
[ "$(cat "$tmp/no-loader.rc")" = 1 ] || bad "no loader: exit status '$(cat "$tmp/no-loader.rc")', expected 1"

# A failed setup is what the user is told, whether it fails before the control is started (a
# configuration the program refuses) or after (the HTTP client cannot be made); the missing runtime,
# found meanwhile, is not reported over it.
setup_cases=(
  "origin|ZELVANO_SERVICE_ORIGIN=ftp://zelvano.com|ZELVANO_SERVICE_ORIGIN must use https"
  "ca-file|ZELVANO_CA_FILE=C:\\ca.pem|ZELVANO_CA_FILE is not used on Windows"
)
for c in "${setup_cases[@]}"; do
  IFS='|' read -r name setting cause <<<"$c"
  start_app "$name" "$setting"
  wine "$bin/window_probe.exe" dismiss 2>&1 | tr -d "\r" >"$tmp/$name.box" || bad "$name: $(cat "$tmp/$name.box")"
  for _ in $(seq 1 100); do [ -s "$tmp/$name.rc" ] && break; sleep 0.05; done
  want="Failed to setup app: error encountered during setup hook: $cause"
  grep -q "^title: Zelvano Clientarea" "$tmp/$name.box" || bad "$name: box title: $(cat "$tmp/$name.box")"
  grep -qF "text: $want" "$tmp/$name.box" || bad "$name: box text: $(cat "$tmp/$name.box")"
  grep -q "WebView2" "$tmp/$name.box" "$tmp/$name.err" && bad "$name: the missing runtime was reported over the failed setup"
  [ "$(cat "$tmp/$name.rc" 2>/dev/null)" = 1 ] || bad "$name: exit status '$(cat "$tmp/$name.rc" 2>/dev/null)', expected 1"
  grep -qF "$want" "$tmp/$name.err" || bad "$name: standard error: $(cat "$tmp/$name.err")"
  wait
done

# 150 % scaling: the window keeps its logical sizes (per-monitor DPI awareness from the manifest).
dpi_key='HKCU\Control Panel\Desktop'
# Each new process reads the setting; the running Wine server needs no restart.
wine reg add "$dpi_key" /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1 </dev/null
start_app scaled
if xid=$(main_xid); then
  settles_at "$xid" 1770x1170 || bad "at 150 %: inner size $(size_of "$xid"), expected 1770x1170"
  shrunk=$(wine "$bin/window_probe.exe" shrink 300 200 | tr -d "\r")
  [ "$shrunk" = "client 1350x900" ] || bad "at 150 %: shrinking gave '$shrunk', expected client 1350x900"
else
  bad "at 150 %: no main window appeared"
fi
finish_app scaled "gerektirir"
wait

# 200 % on this 2560x1600 screen: 1180x780 logical pixels do not fit in height, so the window takes
# the full width and the height the screen holds, and its bottom edge stays on the screen.
wine reg add "$dpi_key" /v LogPixels /t REG_DWORD /d 192 /f >/dev/null 2>&1 </dev/null
start_app large
if xid=$(main_xid); then
  for _ in $(seq 1 60); do [ "$(size_of "$xid" | cut -dx -f1)" = 2360 ] && break; sleep 0.05; done
  read -r top height < <(xwininfo -id "$xid" | awk '/Absolute upper-left Y:/{y=$4} /Height:/{h=$2} END{print y, h}')
  [ "$(size_of "$xid" | cut -dx -f1)" = 2360 ] || bad "at 200 %: inner size $(size_of "$xid"), expected 2360 wide"
  { [ "$height" -lt 1560 ] && [ "$height" -ge 1200 ]; } || bad "at 200 %: inner height $height, expected what the screen holds"
  { [ "$top" -ge 0 ] && [ $((top + height)) -le 1600 ]; } || bad "at 200 %: the window spans y $top..$((top + height)), off the screen"
else
  bad "at 200 %: no main window appeared"
fi
finish_app large "gerektirir"
wait
wine reg delete "$dpi_key" /v LogPixels /f >/dev/null 2>&1 </dev/null
exit $fail

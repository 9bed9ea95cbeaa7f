#!/usr/bin/env bash
# Runs one Windows test program under Wine, from the prefix's C: drive. Uses $WINEPREFIX when set
# (run.sh makes a fresh one), else a throwaway prefix of its own. Wine takes a rooted Unix-style path
# ("/tmp/…") as the host's own, so tests that use one must clean up after themselves as on Linux.
set -uo pipefail
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
own=""
if [ -z "${WINEPREFIX:-}" ]; then
  own=$(mktemp -d "${TMPDIR:-/tmp}/zelvano-wine.XXXXXX")
  export WINEPREFIX=$own
  wineboot -i >/dev/null 2>&1 || { echo "wineboot failed" >&2; rm -rf "$own"; exit 1; }
  # A crash ends the program instead of waiting on Wine's crash dialog (see run.sh).
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null
fi
prog=$(realpath "$1"); shift
mkdir -p "$WINEPREFIX/drive_c"
(cd "$WINEPREFIX/drive_c" && wine "$prog" "$@" </dev/null)
rc=$?
if [ -n "$own" ]; then
  wineserver -k 2>/dev/null
  rm -rf "$own"
fi
exit $rc

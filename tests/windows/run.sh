#!/usr/bin/env bash
# The Windows layer: cross-builds it with mingw-w64 into BUILD_DIR/windows, then runs the Windows tests
# (label "windows": the test program under Wine, and the resource check of zelvano-hostctl.exe) in a
# fresh Wine prefix that is removed afterwards. Quiet on success; the logs are shown on failure.
set -uo pipefail
BUILD=${1:?build directory}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=$(realpath -m "$BUILD/windows")

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres wine wineboot wineserver wrestool icotool \
  makensis Xvfb xwininfo xprop dotnet; do
  command -v "$tool" >/dev/null ||
    { echo "Windows layer: $tool is missing (apt: mingw-w64 wine icoutils nsis xvfb x11-utils; the .NET SDK)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvano-windows.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=
cleanup() {
  [ -d "$WINEPREFIX" ] && wineserver -k >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The GUI program's window and the glue's tests need a display: a private Xvfb, on a free number, large
# enough for the window at 150 % scaling.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"

step() {  # step NAME COMMAND…: runs quietly, shows the log when it fails
  local log=$work/$1.log
  if ! "${@:2}" >"$log" 2>&1 </dev/null; then
    echo "Windows layer: $1 failed" >&2
    tail -n 200 "$log" >&2
    exit 1
  fi
}

if [ ! -f "$OUT/CMakeCache.txt" ]; then
  step configure cmake -S "$ROOT/src/platform/windows" -B "$OUT" --toolchain "$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DZELVANO_EMBED_TOOL="$(realpath -m "$BUILD/tools/embed/zelvano-embed")"
fi
step build cmake --build "$OUT" -j "$(nproc)"
mkdir -p "$WINEPREFIX"
step wineboot wineboot -i
step tests ctest --test-dir "$OUT" -L windows --output-on-failure

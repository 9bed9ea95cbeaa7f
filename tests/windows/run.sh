#!/usr/bin/env bash
# The Windows layer: cross-builds it with mingw-w64 into BUILD_DIR/windows, then runs the Windows tests
# (label "windows": the test program under Wine, and the resource check of zelvano-hostctl.exe) in a
# fresh Wine prefix that is removed afterwards. Quiet on success; the logs are shown on failure.
set -uo pipefail
BUILD=${1:?build directory}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=$(realpath -m "$BUILD/windows")

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres wine wineboot wineserver wrestool icotool; do
  command -v "$tool" >/dev/null || { echo "Windows layer: $tool is missing (apt: mingw-w64 wine icoutils)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvano-windows.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  [ -d "$WINEPREFIX" ] && wineserver -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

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
    -DCMAKE_BUILD_TYPE=Release
fi
step build cmake --build "$OUT" -j "$(nproc)"
mkdir -p "$WINEPREFIX"
step wineboot wineboot -i
step tests ctest --test-dir "$OUT" -L windows --output-on-failure ${ZELVANO_JUNIT:+--output-junit "$ZELVANO_JUNIT"}

#!/usr/bin/env bash
# The Windows layer: cross-builds it with mingw-w64 into BUILD_DIR/windows, then runs in a fresh Wine
# prefix that is removed afterwards: the Windows tests (label "windows": the test program under Wine,
# the resource check of zelvano-hostctl.exe), the host tests' service-call table against the WinHTTP
# transport, and the simulator journeys through zelvano-hostctl.exe. The last two are the Linux test
# programs of BUILD_DIR, pointed at the Windows programs. Quiet on success; the logs are shown on failure.
set -uo pipefail
BUILD=${1:?build directory}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=$(realpath -m "$BUILD/windows")

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres wine wineboot wineserver wrestool icotool \
  makensis osslsigncode openssl Xvfb xwininfo xprop dotnet; do
  command -v "$tool" >/dev/null ||
    { echo "Windows layer: $tool is missing (apt: mingw-w64 wine icoutils nsis osslsigncode openssl xvfb x11-utils; the .NET SDK)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvano-windows.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=
slow=
table=
cleanup() {
  for job in $slow $table; do kill "$job" 2>/dev/null && wait "$job" 2>/dev/null; done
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
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY

step() {  # step NAME COMMAND…: runs quietly, shows the log when it fails
  local log=$work/$1.log
  if ! "${@:2}" >"$log" 2>&1 </dev/null; then
    echo "Windows layer: $1 failed" >&2
    tail -n 200 "$log" >&2
    exit 1
  fi
}

# The front end is embedded by this build tree's own embedder, wherever the tree is.
embed_tool=$(realpath -m "$BUILD/tools/embed/zelvano-embed")
if [ ! -f "$OUT/CMakeCache.txt" ]; then
  step configure cmake -S "$ROOT/src/platform/windows" -B "$OUT" --toolchain "$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DZELVANO_EMBED_TOOL="$embed_tool"
elif ! grep -qx "ZELVANO_EMBED_TOOL:FILEPATH=$embed_tool" "$OUT/CMakeCache.txt"; then
  step configure cmake "$OUT" -DZELVANO_EMBED_TOOL="$embed_tool"
fi
step build cmake --build "$OUT" -j "$(nproc)"
mkdir -p "$WINEPREFIX"
# One Wine server for the whole run, started first: a server started by a test's Wine process would
# hold that process's output pipes open for the server's linger time (3 s) after every run.
wineserver -p >/dev/null 2>&1 </dev/null &
step wineboot wineboot -i
# A test program that crashes must fail its step, not wait under the display on Wine's crash dialog:
# without this key a null write was still waiting after 40 s; with it, winedbg prints the backtrace
# and the program ends (0.4 s, exit code 5).
step crash-dialog-off wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
export ZELVANO_TEST_TRANSPORT_RUNNER=$OUT/bin/transport-runner.exe
for prog in "$BUILD/tests/host/host-tests" "$BUILD/tests/simulator/simulator-hostctl-tests"; do
  [ -x "$prog" ] || { echo "Windows layer: $prog is missing (build the Linux tree first)" >&2; exit 1; }
done
# Beside the Windows tests, which mostly wait on the desktop: the real 45-second limit, and the
# service-call table through WinHTTP (each about 45 s).
"$BUILD/tests/host/host-tests" --gtest_filter='*Slow*' ${ZELVANO_JUNIT:+--gtest_output=xml:"$ZELVANO_JUNIT.winhttp-slow.xml"} >"$work/winhttp-slow.log" 2>&1 </dev/null &
slow=$!
"$BUILD/tests/host/host-tests" --gtest_filter='-LibsecretStore.*:*Slow*' \
  ${ZELVANO_JUNIT:+--gtest_output=xml:"$ZELVANO_JUNIT.winhttp-table.xml"} >"$work/winhttp-table.log" 2>&1 </dev/null &
table=$!
step tests ctest --test-dir "$OUT" -L windows --output-on-failure ${ZELVANO_JUNIT:+--output-junit "$ZELVANO_JUNIT"}
ZELVANO_TEST_WINE_HOSTCTL=$OUT/bin/zelvano-hostctl.exe step hostctl-exe-journeys \
  "$BUILD/tests/simulator/simulator-hostctl-tests" ${ZELVANO_JUNIT:+--gtest_output=xml:"$ZELVANO_JUNIT.hostctl-exe.xml"}
background() {  # background NAME PID WHAT: the step started beside the rest has passed
  if ! wait "$2"; then
    echo "Windows layer: $3 failed" >&2
    tail -n 200 "$work/$1.log" >&2
    exit 1
  fi
}
background winhttp-table "$table" "the service-call table through WinHTTP"
table=
background winhttp-slow "$slow" "the time limit through WinHTTP"
slow=

#!/usr/bin/env bash
# Runs every benchmark and prints its lines: each one a measurement against a baseline taken in the
# same run, with its target. Usage: bench/run.sh [build directory]   (default: build/)
# Builds the benchmark programs in that directory first (a Release build unless it is configured).
#   ZELVANO_BENCH_CPUS=8-11        run everything pinned to these CPUs (taskset), for steadier figures
#   ZELVANO_BENCH_WINDOW_ROUNDS=9  rounds of the window start-up benchmark
#   ZELVANO_BENCH_LONG=0           leave out the long session (about three minutes)
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${ZELVANO_BENCH_CPUS:-}" ] && [ -z "${ZELVANO_BENCH_PINNED:-}" ]; then
  ZELVANO_BENCH_PINNED=1 exec taskset -c "$ZELVANO_BENCH_CPUS" "$0" "$@"
fi
BUILD=$(realpath -m "${1:-${ZELVANO_BUILD_DIR:-$ROOT/build}}")
export ZELVANO_BUILD_DIR=$BUILD
status=0
# Every program a benchmark below starts: the window benchmark's and its baselines, the long session's
# baseline, the client itself (the Chromium comparison and the long session start it), the driver and
# the simulator.
targets=(bench-service-call bench-window bench-window-bare bench-load-marker bench-bare-replace
  zelvano-clientarea zelvano-hostctl zelvano-simulator)

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
fi
cmake --build "$BUILD" -j"$(nproc)" --target "${targets[@]}" >/dev/null || {
  echo "bench: the build failed (cmake --build $BUILD --target ${targets[*]})" >&2
  exit 1
}
if [ ! -d "$ROOT/node_modules/playwright-core" ] || [ ! -d "$ROOT/node_modules/selenium-webdriver" ]; then
  (cd "$ROOT" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) || status=1
fi

# Runs a benchmark inside a throwaway desktop session. The session's own chatter (D-Bus activation,
# the accessibility registry) goes to a log, shown only when the benchmark fails.
in_session() {
  local log rc
  log=$(mktemp /tmp/zelvano-bench-session.XXXXXX)
  "$ROOT/tests/with-session.sh" "$@" 2>"$log" | grep --line-buffered -v '^SpiRegistry daemon'
  rc=${PIPESTATUS[0]}
  [ "$rc" -ne 0 ] && cat "$log" >&2
  rm -f "$log"
  return "$rc"
}

echo "== service call"
"$BUILD/bench/bench-service-call" || status=1

echo "== window (Xvfb session, the service simulator for the overview)"
sim_log=$(mktemp /tmp/zelvano-bench-simulator.XXXXXX)
key="zdm_$(openssl rand -hex 20)"
ZELVANO_API_KEY=$key "$BUILD/tools/simulator/zelvano-simulator" --port 0 >"$sim_log" 2>&1 &
sim=$!
url='' ca=''
for _ in $(seq 1 200); do
  url=$(sed -n 's/^url: //p' "$sim_log" | head -n1)
  ca=$(sed -n 's/^ca: //p' "$sim_log" | head -n1)
  [ -n "$url" ] && [ -n "$ca" ] && break
  kill -0 $sim 2>/dev/null || break
  sleep 0.05
done
if [ -z "$url" ] || [ -z "$ca" ]; then
  echo "bench: the service simulator did not start" >&2
  cat "$sim_log" >&2
  status=1
else
  ZELVANO_SERVICE_ORIGIN=$url ZELVANO_CA_FILE=$ca ZELVANO_API_KEY=$key in_session "$BUILD/bench/bench-window" \
    --app "$BUILD/src/zelvano-clientarea" --baseline "$BUILD/bench/bench-window-bare" \
    --marker "$BUILD/bench/bench-load-marker.so" --ui "$ROOT/ui" --rounds "${ZELVANO_BENCH_WINDOW_ROUNDS:-9}" \
    --hostctl "$BUILD/tools/hostctl/zelvano-hostctl" --login demo --password demo1234 || status=1
fi
kill $sim 2>/dev/null
wait $sim 2>/dev/null
rm -f "$sim_log"

echo "== Chromium direct: the same front end in chromium --app=, nothing attached (Xvfb session)"
in_session node "$ROOT/bench/window/chromium_window.mjs" "$BUILD" || status=1

if [ "${ZELVANO_BENCH_LONG:-1}" != 0 ]; then
  echo "== long session (Xvfb session, WebKitWebDriver, the service simulator)"
  in_session node "$ROOT/bench/window/long_session.mjs" || status=1
fi

echo "== front end (Chromium)"
(cd "$ROOT" && node bench/ui/render_bench.mjs) || status=1

exit $status

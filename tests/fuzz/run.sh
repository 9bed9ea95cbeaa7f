#!/usr/bin/env bash
# Runs the libFuzzer targets of the "address" checking build on their seed corpora (corpus/<name>/)
# for a bounded time each, as many at once as there are cores. A crash, a leak, a sanitizer report,
# a violated property or an input that takes longer than 10 s fails the target.
#   run.sh BUILD [TARGET|all] [SECONDS]      (./dev test: every target, 15 s; ./dev fuzz runs longer)
# Inputs the fuzzer finds go to BUILD/fuzz/<name>/ (kept between runs), findings to BUILD/fuzz/findings/.
set -uo pipefail
BUILD=$(realpath -m "${1:?build directory}")
WHICH=${2:-all}
SECONDS_EACH=${3:-15}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
HERE=$ROOT/tests/fuzz
OUT=$BUILD/sanitize-address
WORK=$BUILD/fuzz
COUNTS=${ZELVANO_COUNTS:-/dev/null}

TARGETS=(settings service_answer hostctl_line bridge_args url)
if [ "$WHICH" != all ]; then
  printf '%s\n' "${TARGETS[@]}" | grep -qx -- "$WHICH" || { echo "fuzz: no target '$WHICH' (${TARGETS[*]})" >&2; exit 2; }
  TARGETS=("$WHICH")
fi
if ! [[ $SECONDS_EACH =~ ^[0-9]+$ ]] || [ "$SECONDS_EACH" -eq 0 ]; then
  echo "fuzz: seconds must be a positive number" >&2
  exit 2
fi

# The targets come from the same build as the sanitized host tests (built already when those ran).
ZELVANO_BUILD_ONLY=1 "$ROOT/tests/sanitizers/run.sh" "$BUILD" address || exit 1

mkdir -p "$WORK/findings"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

run_one() {  # run_one NAME: exit status of the fuzzer; its log in WORK/NAME.log
  local name=$1 exe
  exe=$OUT/tests/fuzz/fuzz-${name//_/-}
  [ -d "$HERE/corpus/$name" ] || { echo "no seed corpus tests/fuzz/corpus/$name" >"$WORK/$name.log"; return 1; }
  mkdir -p "$WORK/$name"
  # New inputs go to the first folder; the committed seeds are only read.
  "$exe" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$WORK/findings/$name-" "$WORK/$name" "$HERE/corpus/$name" >"$WORK/$name.log" 2>&1
}

pids=() names=()
jobs_max=$(nproc)
status=0
finish() {  # finish INDEX
  local name=${names[$1]}
  if wait "${pids[$1]}"; then
    echo "pass $name" >>"$COUNTS"
    echo "fuzz $name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$WORK/$name.log" | grep -o '[0-9]*$') inputs in ${SECONDS_EACH} s, no finding"
  else
    echo "fail $name" >>"$COUNTS"
    echo "fuzz $name: FAILED" >&2
    grep -E -A40 'ERROR: |==ERROR|fuzz: property|SUMMARY|Test unit written' "$WORK/$name.log" | head -n 80 >&2
    status=1
  fi
}
for name in "${TARGETS[@]}"; do
  if [ ${#pids[@]} -ge "$jobs_max" ]; then
    finish 0
    pids=("${pids[@]:1}") names=("${names[@]:1}")
  fi
  run_one "$name" &
  pids+=($!) names+=("$name")
done
for i in "${!pids[@]}"; do finish "$i"; done
exit $status

#!/usr/bin/env bash
# The host tests in a checking build of their own, built with clang:
#   run.sh BUILD address   AddressSanitizer + UndefinedBehaviorSanitizer (and the fuzz targets)
#   run.sh BUILD thread    ThreadSanitizer
# The build lives in BUILD/sanitize-<kind>. Every report fails the run: the sanitizers write their
# reports to files (child processes' reports included, whatever their exit status did), and any
# report file left after the tests is shown and counted as a failure.
set -uo pipefail
BUILD=$(realpath -m "${1:?build directory}")
KIND=${2:?address or thread}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
HERE=$ROOT/tests/sanitizers
OUT=$BUILD/sanitize-$KIND
REPORTS=$OUT/reports
JOBS=${ZELVANO_JOBS:-$(nproc)}

case $KIND in
  address) targets=(host-tests hostctl-tests zelvano-hostctl zelvano-clientarea fuzz-targets) ;;
  thread) targets=(host-tests) ;;
  *) echo "run.sh: unknown sanitizer '$KIND' (address or thread)" >&2; exit 2 ;;
esac
for tool in clang clang++; do
  command -v $tool >/dev/null || { echo "sanitizers: $tool is missing (apt: clang libclang-rt-14-dev)" >&2; exit 1; }
done

log=$OUT/build.log
mkdir -p "$OUT"
if [ ! -f "$OUT/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$OUT" -DCMAKE_BUILD_TYPE=None -DZELVANO_SANITIZER="$KIND" >"$log" 2>&1 ||
    { tail -n 100 "$log" >&2; echo "sanitizers: configure failed" >&2; exit 1; }
fi
cmake --build "$OUT" -j"$JOBS" --target "${targets[@]}" >"$log" 2>&1 ||
  { tail -n 100 "$log" >&2; echo "sanitizers: build failed" >&2; exit 1; }
[ "${ZELVANO_BUILD_ONLY:-}" = 1 ] && exit 0

rm -rf "$REPORTS" && mkdir -p "$REPORTS"
# halt_on_error: the first finding ends the program with a failure; log_path: every process's report
# lands in a file. Third-party noise is listed, with reasons, in the suppression files.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$REPORTS/asan:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$HERE/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$REPORTS/ubsan"
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:log_path=$REPORTS/tsan:suppressions=$HERE/tsan.supp"

# The 45-second time-limit cases wait on the clock, not on memory or threads: they stay in the normal
# run. That is the slow label and the bursts, whose longest wait is checked against that limit.
labels='^(host|hostctl)$'
[ "$KIND" = thread ] && labels='^host$'
"$ROOT/tests/with-session.sh" ctest --test-dir "$OUT" -L "$labels" -E '^Burst\.' --output-on-failure -j2 \
  --timeout 240 ${ZELVANO_JUNIT:+--output-junit "$ZELVANO_JUNIT"}
rc=$?

shopt -s nullglob
reports=("$REPORTS"/*)
if [ ${#reports[@]} -gt 0 ]; then
  for r in "${reports[@]}"; do
    echo "==== sanitizer report $(basename "$r")" >&2
    head -n 80 "$r" >&2
  done
  echo "sanitizers ($KIND): ${#reports[@]} report(s), in $REPORTS" >&2
  exit 1
fi
exit $rc

#!/usr/bin/env bash
# Every test of the project, in one run, group by group. Each group is declared once in the table
# below; a group whose folder is missing, whose runner fails, or that runs no test at all fails the
# run by name. The last line lists every group with its counts as its own runner reported them.
#   tests/run-all.sh BUILD         the groups run by `./dev test`
#   tests/run-all.sh BUILD tsan    the ThreadSanitizer run of the concurrency tests (`./dev test tsan`)
set -uo pipefail
BUILD=$(realpath -m "${1:?build directory}")
MODE=${2:-test}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
LOGS=$BUILD/test-logs
rm -rf "$LOGS" && mkdir -p "$LOGS"
export ZELVANO_BUILD_DIR=$BUILD

# name        run by       must exist          runner and its arguments
#   ctest LABEL               the CTest tests with that label (all labels run in one CTest call)
#   node NPM_SCRIPT           Node's test runner through an npm script, in a desktop session
#   junit SCRIPT ARGS…        a script that leaves a JUnit report at $ZELVANO_JUNIT (CTest's or
#                             GoogleTest's; more of them at $ZELVANO_JUNIT.<part>.xml)
#   checks SCRIPT ARGS…       a script that writes "pass|fail|skip NAME" lines to $ZELVANO_COUNTS
GROUP_TABLE='
host          test   tests/host          ctest host
hostctl       test   tests/host          ctest hostctl
slow          test   tests/host          ctest slow
simulator     test   tests/simulator     ctest simulator
nginx         test   tests/nginx         ctest nginx
packaging     test   packaging           ctest packaging
sanitizers    test   tests/sanitizers    junit tests/sanitizers/run.sh address
fuzz          test   tests/fuzz          checks tests/fuzz/run.sh
ui            test   tests/ui            node test:ui
windows       test   tests/windows       junit tests/windows/run.sh
windows-e2e   test   tests/windows-e2e   node test:windows-e2e
package       test   packaging           checks packaging/test-package.sh
e2e           test   tests/e2e           node test:e2e
format        test   .clang-format       checks tests/style/check-format.sh
shellcheck    test   tests/style         checks tests/style/check-scripts.sh
tsan          tsan   tests/sanitizers    junit tests/sanitizers/run.sh thread
'

names=() kinds=() args=() folders=()
while read -r name when folder kind rest; do
  if [ -z "$name" ] || [ "$when" != "$MODE" ]; then continue; fi
  names+=("$name") folders+=("$folder") kinds+=("$kind") args+=("$rest")
done <<<"$GROUP_TABLE"
[ ${#names[@]} -gt 0 ] || { echo "tests/run-all.sh: no test group runs in mode '$MODE'" >&2; exit 2; }

declare -A pass fail skip note
failed=()
mark_failed() {  # mark_failed GROUP WHY
  failed+=("$1")
  note[$1]=$2
  echo "!! group $1 FAILED: $2" >&2
}

# Counts from JUnit-style reports, CTest's or GoogleTest's: a test case with a failure (status "fail"
# or a <failure> element) failed; one not run, disabled or skipped was skipped; any other passed.
junit_counts() {  # junit_counts GROUP NAMES_FILE|- FILE…: with NAMES_FILE, only the test cases named in it
  local group=$1 names_file=$2 counts
  shift 2
  counts=$(awk -v names="$names_file" '
    BEGIN { if (names != "-") while ((getline n < names) > 0) wanted[n] = 1; RS = "<testcase " }
    FNR == 1 { next }
    {
      name = $0; sub(/^name="/, "", name); sub(/".*/, "", name)
      if (names != "-" && !(name in wanted)) next
      head = $0; sub(/>.*/, "", head)
      if (head ~ /status="fail"/ || $0 ~ /<failure/) f++
      else if (head ~ /status="(notrun|disabled)"/ || head ~ /result="(skipped|suppressed)"/) s++
      else p++
    }
    END { printf "%d %d %d", p, f, s }' "$@")
  read -r "pass[$group]" "fail[$group]" "skip[$group]" <<<"$counts"
}

# ---- CTest groups: one CTest call for all of them (parallel), then each label's share of the report.
ctest_groups=()
for i in "${!names[@]}"; do [ "${kinds[$i]}" = ctest ] && ctest_groups+=("${names[$i]}"); done

run_ctest_groups() {
  local junit=$LOGS/ctest.xml listed=$LOGS/ctest-all.txt labelled=$LOGS/ctest-labelled.txt
  echo "== CTest: ${ctest_groups[*]}"
  "$ROOT/tests/with-session.sh" ctest --test-dir "$BUILD" --output-on-failure -j2 --output-junit "$junit"
  local rc=$?
  ctest --test-dir "$BUILD" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort >"$listed"
  : >"$labelled"
  for g in "${ctest_groups[@]}"; do
    ctest --test-dir "$BUILD" -N -L "^$g\$" | sed -n 's/^ *Test *#[0-9]*: //p' | sort >"$LOGS/ctest-$g.txt"
    cat "$LOGS/ctest-$g.txt" >>"$labelled"
    if [ ! -f "$junit" ]; then
      mark_failed "$g" "CTest wrote no report"
      continue
    fi
    junit_counts "$g" "$LOGS/ctest-$g.txt" "$junit"
  done
  # A test outside every declared label would run unnoticed in no group's count.
  local stray
  stray=$(sort -u "$labelled" | comm -23 "$listed" -)
  if [ -n "$stray" ]; then
    echo "!! CTest tests without a declared group label: $(tr '\n' ' ' <<<"$stray")" >&2
    mark_failed "${ctest_groups[0]}" "CTest tests without a declared group: $(tr '\n' ' ' <<<"$stray")"
  fi
  if [ $rc -ne 0 ]; then
    for g in "${ctest_groups[@]}"; do
      [ "${fail[$g]:-0}" -gt 0 ] && mark_failed "$g" "${fail[$g]} failed"
    done
    local any=0
    for g in "${ctest_groups[@]}"; do [ "${fail[$g]:-0}" -gt 0 ] && any=1; done
    [ $any = 1 ] || mark_failed "${ctest_groups[0]}" "CTest exited with status $rc"
  fi
}

run_node_group() {  # run_node_group GROUP NPM_SCRIPT
  local g=$1 script=$2 log=$LOGS/$1.log
  (cd "$ROOT" && "$ROOT/tests/with-session.sh" npm run --silent "$script") 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  # The summary of Node's spec reporter: "ℹ pass N", "ℹ fail N", "ℹ skipped N", "ℹ todo N".
  local p f s t
  p=$(sed -n 's/^ℹ pass \([0-9]*\)$/\1/p' "$log" | tail -n1)
  f=$(sed -n 's/^ℹ fail \([0-9]*\)$/\1/p' "$log" | tail -n1)
  s=$(sed -n 's/^ℹ skipped \([0-9]*\)$/\1/p' "$log" | tail -n1)
  t=$(sed -n 's/^ℹ todo \([0-9]*\)$/\1/p' "$log" | tail -n1)
  if [ -z "$p" ]; then
    mark_failed "$g" "Node's test runner reported no summary (exit $rc)"
    return
  fi
  pass[$g]=$p fail[$g]=${f:-0} skip[$g]=$((${s:-0} + ${t:-0}))
  [ "$rc" -eq 0 ] || mark_failed "$g" "exit status $rc"
}

run_junit_group() {  # run_junit_group GROUP SCRIPT ARGS…
  local g=$1 script=$2
  shift 2
  local junit=$LOGS/$g.xml
  ZELVANO_JUNIT=$junit "$ROOT/$script" "$BUILD" "$@"
  local rc=$?
  # The script may leave further reports beside the first ($ZELVANO_JUNIT.<part>.xml).
  local reports=("$junit")
  shopt -s nullglob
  reports+=("$junit".*.xml)
  shopt -u nullglob
  if [ -f "$junit" ]; then junit_counts "$g" - "${reports[@]}"; fi
  [ "$rc" -eq 0 ] || { mark_failed "$g" "exit status $rc"; return; }
  [ -f "$junit" ] || mark_failed "$g" "no report at $junit"
}

run_checks_group() {  # run_checks_group GROUP SCRIPT ARGS…
  local g=$1 script=$2
  shift 2
  local counts=$LOGS/$g.counts
  : >"$counts"
  ZELVANO_COUNTS=$counts "$ROOT/tests/with-session.sh" "$ROOT/$script" "$BUILD" "$@"
  local rc=$?
  pass[$g]=$(grep -c '^pass ' "$counts") fail[$g]=$(grep -c '^fail ' "$counts") skip[$g]=$(grep -c '^skip ' "$counts")
  [ "$rc" -eq 0 ] || mark_failed "$g" "exit status $rc"
}

# The sanitizer build needs the processors while the CTest groups mostly wait (on the clock, the
# network, their child processes): it starts beside them at a lower priority, and the sanitizers group
# waits for it before its own (then quick) build step, which reports any build error.
prebuild_pid=
if printf '%s\n' "${names[@]}" | grep -qx sanitizers; then
  ZELVANO_BUILD_ONLY=1 nice -n 10 "$ROOT/tests/sanitizers/run.sh" "$BUILD" address >"$LOGS/sanitizers-prebuild.log" 2>&1 &
  prebuild_pid=$!
fi

start_all=$SECONDS
ctest_done=0
for i in "${!names[@]}"; do
  g=${names[$i]}
  if [ ! -e "$ROOT/${folders[$i]}" ]; then
    mark_failed "$g" "${folders[$i]} is missing"
    continue
  fi
  t0=$SECONDS
  read -ra words <<<"${args[$i]}"
  case ${kinds[$i]} in
    ctest)
      [ $ctest_done = 1 ] && continue
      ctest_done=1
      run_ctest_groups
      ;;
    node)
      echo "== $g (${args[$i]})"
      run_node_group "$g" "${words[@]}"
      ;;
    junit)
      echo "== $g (${args[$i]})"
      if [ "$g" = sanitizers ] && [ -n "$prebuild_pid" ]; then wait "$prebuild_pid"; fi
      run_junit_group "$g" "${words[@]}"
      ;;
    checks)
      echo "== $g (${args[$i]})"
      run_checks_group "$g" "${words[@]}"
      ;;
    *)
      mark_failed "$g" "unknown runner '${kinds[$i]}'"
      ;;
  esac
  echo "-- $g took $((SECONDS - t0)) s"
done

# A group that ran nothing has lost its tests somewhere.
for g in "${names[@]}"; do
  [ -n "${note[$g]:-}" ] && continue
  total=$((${pass[$g]:-0} + ${fail[$g]:-0} + ${skip[$g]:-0}))
  [ $total -gt 0 ] || mark_failed "$g" "ran no test"
done

summary=()
for g in "${names[@]}"; do
  if [ -n "${pass[$g]:-}" ]; then
    summary+=("$g ${pass[$g]} passed ${fail[$g]} failed ${skip[$g]} skipped${note[$g]:+ (${note[$g]})}")
  else
    summary+=("$g not run (${note[$g]})")
  fi
done
joined=$(printf '%s; ' "${summary[@]}")
elapsed="$((SECONDS - start_all)) s"
if [ ${#failed[@]} -eq 0 ]; then
  echo "All tests passed in $elapsed: ${joined%; }"
  exit 0
fi
echo "Tests FAILED in $elapsed (groups: $(printf '%s\n' "${failed[@]}" | sort -u | tr '\n' ' ' | sed 's/ $//')): ${joined%; }"
exit 1

#!/usr/bin/env bash
# Every shell script of the repository passes shellcheck (all severities). A script is a tracked file
# whose first line starts a shell. Writes "pass|fail SCRIPT" lines to $ZELVANO_COUNTS.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
COUNTS=${ZELVANO_COUNTS:-/dev/null}
cd "$ROOT" || exit 1
command -v shellcheck >/dev/null || { echo "shellcheck is missing (apt: shellcheck)" >&2; exit 1; }

if git rev-parse --git-dir >/dev/null 2>&1; then
  mapfile -t candidates < <({ git ls-files; git ls-files --others --exclude-standard; } | sort -u)
else
  mapfile -t candidates < <(find . -type f -not -path './node_modules/*' -not -path './build*' | sed 's|^\./||')
fi
scripts=()
for f in "${candidates[@]}"; do
  [ -f "$f" ] || continue
  case $f in node_modules/* | build/* | build-*) continue ;; esac
  head -n1 "$f" 2>/dev/null | grep -qE '^#!.*\b(ba)?sh\b' && scripts+=("$f")
done
[ ${#scripts[@]} -gt 0 ] || { echo "shellcheck: no shell script found" >&2; exit 1; }

status=0
for f in "${scripts[@]}"; do
  if out=$(shellcheck -x "$f" 2>&1); then
    echo "pass $f" >>"$COUNTS"
  else
    echo "fail $f" >>"$COUNTS"
    echo "$out" >&2
    status=1
  fi
done
echo "shellcheck: ${#scripts[@]} script(s) checked"
exit $status

#!/usr/bin/env bash
# The C++ files changed on this branch (against its merge base with main, plus uncommitted changes)
# must be as clang-format writes them (.clang-format at the root). Without git or a main branch,
# every C++ file is checked. Writes "pass|fail|skip FILE" lines to $ZELVANO_COUNTS.
#   check-format.sh [BUILD]      ZELVANO_FORMAT_BASE=<commit> picks another base
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
COUNTS=${ZELVANO_COUNTS:-/dev/null}
cd "$ROOT" || exit 1
command -v clang-format >/dev/null || { echo "format: clang-format is missing (apt: clang-format)" >&2; exit 1; }

cxx='\.(cpp|hpp|h|cc)$'
files=()
if git rev-parse --git-dir >/dev/null 2>&1; then
  base=${ZELVANO_FORMAT_BASE:-}
  if [ -z "$base" ] && git rev-parse -q --verify main >/dev/null; then base=$(git merge-base HEAD main); fi
  if [ -n "$base" ]; then
    mapfile -t files < <({ git diff --name-only --diff-filter=ACMR "$base"; git ls-files --others --exclude-standard; } |
      grep -E "$cxx" | sort -u)
  else
    mapfile -t files < <(git ls-files | grep -E "$cxx")
  fi
else
  mapfile -t files < <(find src tools tests bench -type f | grep -E "$cxx" | sort)
fi

if [ ${#files[@]} -eq 0 ]; then
  echo "format: no C++ file changed against main"
  echo "skip format" >>"$COUNTS"
  exit 0
fi
status=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "pass $f" >>"$COUNTS"
  else
    echo "fail $f" >>"$COUNTS"
    echo "format: $f is not formatted (clang-format -i $f):" >&2
    diff -u "$f" <(clang-format "$f") | head -n 30 >&2
    status=1
  fi
done
echo "format: ${#files[@]} changed C++ file(s) checked"
exit $status

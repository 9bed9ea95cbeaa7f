#!/usr/bin/env bash
# Every C++ file of the tree (those git tracks, and new ones it does not ignore) must be as
# clang-format writes it (.clang-format at the root). Without git, every C++ file below src, tools,
# tests and bench. Writes "pass|fail FILE" lines to $ZELVANO_COUNTS.
#   check-format.sh [BUILD]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
COUNTS=${ZELVANO_COUNTS:-/dev/null}
cd "$ROOT" || exit 1
command -v clang-format >/dev/null || { echo "format: clang-format is missing (apt: clang-format)" >&2; exit 1; }

cxx='\.(cpp|hpp|h|cc)$'
files=()
if git rev-parse --git-dir >/dev/null 2>&1; then
  mapfile -t files < <({ git ls-files; git ls-files --others --exclude-standard; } | grep -E "$cxx" | sort -u)
else
  mapfile -t files < <(find src tools tests bench -type f | grep -E "$cxx" | sort)
fi
# A tree with no C++ file at all is not this project's: that is a failure, not a pass.
[ ${#files[@]} -gt 0 ] || { echo "format: no C++ file found" >&2; exit 1; }

status=0 checked=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue  # deleted in the working tree
  checked=$((checked + 1))
  if clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "pass $f" >>"$COUNTS"
  else
    echo "fail $f" >>"$COUNTS"
    echo "format: $f is not formatted (clang-format -i $f):" >&2
    diff -u "$f" <(clang-format "$f") | head -n 30 >&2
    status=1
  fi
done
echo "format: $checked C++ file(s) checked"
exit $status

#!/usr/bin/env bash
# The 1,000-call burst on its own: 700 calls the local service never answers, 300 it answers, all sent
# at once through zelvano-hostctl under an open-file limit of 1,024. Prints each outcome's count and the
# longest wait (about 45 s: the time limit of the hanging calls); then a 128 MiB and a 100,000-deep answer
# through the program, with its peak memory. Usage: tests/burst.sh [build directory]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath -m "${1:-$ROOT/build}")
cmake --build "$BUILD" -j"$(nproc)" --target hostctl-tests >/dev/null
exec "$BUILD/tests/host/hostctl-tests" --gtest_filter='Burst.*:Hostile.*'

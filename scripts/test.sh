#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test (a throwaway PostgreSQL server
# is started and stopped by the test run itself). Extra arguments go to ctest; ROWFEED_JOBS
# caps the parallel jobs (default: every processor).
#   scripts/test.sh --stress [ctest arguments]   the whole suite three times in a row; the
#                                                first failing round stops it
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ROWFEED_BUILD_DIR:-$top/build}
jobs=${ROWFEED_JOBS:-$(nproc)}
rounds=1
if [ "${1:-}" = --stress ]; then
  rounds=${ROWFEED_STRESS_ROUNDS:-3}
  shift
fi

"$top/scripts/install-deps.sh" build run test
cmake -S "$top" -B "$build" -DROWFEED_TESTS=ON ${ROWFEED_CMAKE_ARGS:-}
cmake --build "$build" -j "$jobs"
cd "$build"
for ((round = 1; round <= rounds; round++)); do
  [ "$rounds" -eq 1 ] || echo "== round $round of $rounds"
  ctest --output-on-failure --timeout "${ROWFEED_TEST_TIMEOUT:-1200}" -j "$jobs" "$@"
done

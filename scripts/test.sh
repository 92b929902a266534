#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test (a throwaway PostgreSQL server
# is started and stopped by the test run itself). Extra arguments go to ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ROWFEED_BUILD_DIR:-$top/build}

"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -DROWFEED_TESTS=ON ${ROWFEED_CMAKE_ARGS:-}
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"

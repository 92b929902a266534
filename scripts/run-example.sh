#!/usr/bin/env bash
# Builds rowfeed if needed, then in a fresh working folder creates the example SQLite
# database from its schema, loads the example CSV into it and shows the rows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ROWFEED_BUILD_DIR:-$top/build}

if [ ! -x "$build/rowfeed" ] || ! command -v sqlite3 >/dev/null; then
  "$top/scripts/install-deps.sh"
fi
cmake -S "$top" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target rowfeed >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/rowfeed-example.XXXXXX")
cd "$work"
sqlite3 rowfeed.db < "$top/examples/schema-sqlite.sql"
cp "$top/examples/emp.csv" .

echo "\$ rowfeed \"\" \"\" EMP all emp.csv      (in $work)"
status=0
"$build/rowfeed" "" "" EMP all emp.csv || status=$?
echo "exit status $status"
echo
echo "\$ sqlite3 rowfeed.db 'select * from EMP'"
sqlite3 -header -column rowfeed.db 'select * from EMP'
echo
echo "Statement log: $work/rowfeed.log"
exit "$status"

#!/usr/bin/env bash
# Builds rowfeed if needed, then in a fresh working folder creates the example SQLite
# database from its schema, loads the example CSV into it and shows the rows; then the same
# for the Shift_JIS example, which is stored as UTF-8 text, with --encoding and without it
# (the encoding recognised).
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

# The same records in Shift_JIS with CR LF: read as CP932, stored as UTF-8 text.
mkdir sjis
cd sjis
sqlite3 rowfeed.db < "$top/examples/schema-sqlite.sql"
cp "$top/examples/emp-sjis.csv" .
echo "\$ rowfeed --encoding=CP932 \"\" \"\" EMP all emp-sjis.csv      (in $work/sjis)"
sjis_status=0
"$build/rowfeed" --encoding=CP932 "" "" EMP all emp-sjis.csv || sjis_status=$?
echo "exit status $sjis_status"
echo
echo "\$ sqlite3 rowfeed.db 'select EMPNO, ENAME, length(ENAME), hex(ENAME) from EMP limit 3'"
sqlite3 -header -column rowfeed.db 'select EMPNO, ENAME, length(ENAME), hex(ENAME) from EMP limit 3'
echo

# Without --encoding: the file is no UTF-8, but valid CP932, so it is read as CP932.
mkdir ../recognised
cd ../recognised
sqlite3 rowfeed.db < "$top/examples/schema-sqlite.sql"
cp "$top/examples/emp-sjis.csv" .
echo "\$ rowfeed \"\" \"\" EMP all emp-sjis.csv      (in $work/recognised: the encoding recognised)"
recognised_status=0
"$build/rowfeed" "" "" EMP all emp-sjis.csv || recognised_status=$?
echo "exit status $recognised_status"
echo
echo "\$ sqlite3 rowfeed.db 'select EMPNO, ENAME, length(ENAME), hex(ENAME) from EMP limit 3'"
sqlite3 -header -column rowfeed.db 'select EMPNO, ENAME, length(ENAME), hex(ENAME) from EMP limit 3'
echo
echo "Statement logs: $work/rowfeed.log, $work/sjis/rowfeed.log, $work/recognised/rowfeed.log"
echo "(the file's own bytes)"
[ "$status" -ne 0 ] || status=$sjis_status
[ "$status" -ne 0 ] || status=$recognised_status
exit "$status"

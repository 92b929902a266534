#!/usr/bin/env bash
# Builds rowfeed if needed, then in a fresh working folder creates the example SQLite
# database from its schema, loads the example CSV into it and shows the rows; then the same
# for the Shift_JIS example, which is stored as UTF-8 text, with --encoding and without it
# (the encoding recognised). Installs only what the build and the example need. The folder is
# removed at the end; with --keep it stays for a look at the databases and the statement logs.
set -euo pipefail
keep=false
case ${1:-} in
  --keep) keep=true ;;
  "") ;;
  *) echo "usage: scripts/run-example.sh [--keep]" >&2; exit 2 ;;
esac
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ROWFEED_BUILD_DIR:-$top/build}

"$top/scripts/install-deps.sh" build run
# A new build folder leaves the tests out (their packages are not installed here); an existing
# one keeps its settings.
configure=()
[ -f "$build/CMakeCache.txt" ] || configure=(-DROWFEED_TESTS=OFF)
cmake -S "$top" -B "$build" "${configure[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target rowfeed >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/rowfeed-example.XXXXXX")
if $keep; then
  trap 'echo "Kept $work: rowfeed.db and rowfeed.log, and the same in sjis/ and recognised/"' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi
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
[ "$status" -ne 0 ] || status=$sjis_status
[ "$status" -ne 0 ] || status=$recognised_status
exit "$status"

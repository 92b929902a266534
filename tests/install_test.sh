#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR, renders the manual page, builds the Debian
# package and checks it, then runs the installed binary on the installed examples
# (SQLite always; PostgreSQL when the test server runs).
set -euo pipefail
build=${1:?build dir}
pg_info=${2:-}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/rowfeed-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >/dev/null
root=$scratch/root/usr
for f in bin/rowfeed share/man/man1/rowfeed.1 share/doc/rowfeed/emp.csv share/doc/rowfeed/emp-sjis.csv \
         share/doc/rowfeed/schema-sqlite.sql share/doc/rowfeed/schema-postgresql.sql; do
  [ -e "$root/$f" ] || fail "not installed: $f"
done

# The manual page renders without a warning.
warnings=$(MANWIDTH=80 man --warnings -l "$root/share/man/man1/rowfeed.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man page warnings: $warnings"
MANWIDTH=80 man -l "$root/share/man/man1/rowfeed.1" 2>/dev/null | grep -q 'postgresql://' || fail "man page text"

# The package: its runtime dependencies and its files.
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >/dev/null)
deb=$(ls "$scratch"/pkg/*.deb)
info=$(dpkg-deb --info "$deb")
grep -q 'Depends:.*libsqlite3-0' <<<"$info" || fail "package does not depend on libsqlite3-0"
grep -q 'Depends:.*libpq5' <<<"$info" || fail "package does not depend on libpq5"
contents=$(dpkg-deb --contents "$deb")
for f in ./usr/bin/rowfeed ./usr/share/man/man1/rowfeed.1 ./usr/share/doc/rowfeed/emp.csv; do
  grep -q " $f\$" <<<"$contents" || fail "package lacks $f"
done
dpkg-deb -x "$deb" "$scratch/unpacked"
cmp "$scratch/unpacked/usr/bin/rowfeed" "$root/bin/rowfeed" >/dev/null || fail "packaged binary differs"

# The installed binary on the installed SQLite example.
work=$scratch/sqlite && mkdir "$work" && cd "$work"
sqlite3 rowfeed.db < "$root/share/doc/rowfeed/schema-sqlite.sql"
out=$(LC_ALL=C "$root/bin/rowfeed" "" "" EMP all "$root/share/doc/rowfeed/emp.csv") || fail "SQLite example: $out"
grep -q '^30件のInsertが成功しました！$' <<<"$out" || fail "SQLite example output: $out"
[ "$(sqlite3 rowfeed.db 'select count(*) from EMP')" = 30 ] || fail "SQLite example rows"
[ "$(sqlite3 rowfeed.db "select ENAME from EMP where EMPNO=1011")" = "O'Brien Sean" ] || fail "apostrophe"

# The Shift_JIS CR LF example gives the same rows as the UTF-8 one, stored as UTF-8 text.
work=$scratch/sqlite-sjis && mkdir "$work" && cd "$work"
sqlite3 rowfeed.db < "$root/share/doc/rowfeed/schema-sqlite.sql"
LC_ALL=C "$root/bin/rowfeed" --encoding=CP932 "" "" EMP all "$root/share/doc/rowfeed/emp-sjis.csv" >/dev/null \
  || fail "SJIS example"
[ "$(sqlite3 rowfeed.db "select ENAME from EMP where EMPNO=1001")" = "山田 太郎" ] || fail "Shift_JIS text"

# PostgreSQL: the documented example command on the test server.
if [ -n "$pg_info" ] && [ -f "$pg_info" ] && grep -q '^PGTEST_STATUS=running' "$pg_info"; then
  # shellcheck disable=SC1090
  . "$pg_info"
  export PGHOST=$PGTEST_HOST PGPORT=$PGTEST_PORT PGUSER=$PGTEST_USER PGDATABASE=$PGTEST_DB
  export PGPASSWORD=$PGTEST_PASSWORD
  psql -X -q -v ON_ERROR_STOP=1 -c 'drop table if exists emp' -f "$root/share/doc/rowfeed/schema-postgresql.sql"
  work=$scratch/pg && mkdir "$work" && cd "$work"
  url="postgresql://$PGTEST_HOST:$PGTEST_PORT/$PGTEST_DB"
  out=$(LC_ALL=C "$root/bin/rowfeed" --encoding=CP932 "$PGTEST_USER" "$PGTEST_PASSWORD" "$url" EMP all \
        "$root/share/doc/rowfeed/emp-sjis.csv") || fail "PostgreSQL example: $out"
  [ "$(psql -X -At -c 'select count(*), count(hiredate) from emp')" = "30|29" ] || fail "PostgreSQL rows"
  [ "$(psql -X -At -c 'select ename from emp where empno=1001')" = "山田 太郎" ] || fail "PostgreSQL text"
  psql -X -q -c 'drop table emp'
elif [ "${CI:-}" = true ]; then
  fail "PostgreSQL test server not running"
else
  echo "note: PostgreSQL example skipped (no test server)"
fi
echo "install check passed"

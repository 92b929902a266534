#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR, renders the manual page, builds the Debian
# package and checks it (lintian among others), then runs the installed binary on the
# installed examples (SQLite always; PostgreSQL when the test server runs) and replays the
# SQLite example's log in the sqlite3 shell with the installed extension. A copy of the
# sources is built the packager's way, without GoogleTest, alongside.
set -euo pipefail
build=${1:?build dir}
pg_info=${2:-}
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/rowfeed-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr --strip >/dev/null
root=$scratch/root/usr
examples=$root/share/doc/rowfeed/examples
for f in bin/rowfeed share/man/man1/rowfeed.1.gz share/doc/rowfeed/README.md share/doc/rowfeed/copyright \
         share/doc/rowfeed/changelog.Debian.gz share/doc/rowfeed/examples/README.md \
         share/doc/rowfeed/examples/emp.csv share/doc/rowfeed/examples/emp-sjis.csv \
         share/doc/rowfeed/examples/schema-sqlite.sql share/doc/rowfeed/examples/schema-postgresql.sql; do
  [ -e "$root/$f" ] || fail "not installed: $f"
done
extensions=()
for f in "$root"/lib/*/rowfeed/rowfeed_functions.so "$root"/lib/rowfeed/rowfeed_functions.so; do
  [ ! -e "$f" ] || extensions+=("$f")
done
[ ${#extensions[@]} -eq 1 ] || fail "the SQLite extension: ${extensions[*]:-not installed}"
extension=${extensions[0]}

# The manual page renders without a warning, and names the files where this install put them.
man=$root/share/man/man1/rowfeed.1.gz
warnings=$(MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man page warnings: $warnings"
page=$(MANWIDTH=200 man -l "$man" 2>/dev/null)
grep -q 'postgresql://' <<<"$page" || fail "man page text"
! grep -q '@[A-Z_]*@' <<<"$page" || fail "man page placeholders left: $(grep -o '@[A-Z_]*@' <<<"$page" | sort -u)"
grep -q "/usr/share/doc/rowfeed/examples/emp.csv" <<<"$page" || fail "man page: the examples' path"
installed=${extension#"$scratch/root"}
grep -q "\.load ${installed%.so}" <<<"$page" || fail "man page: .load of the installed extension"

# The package: its runtime dependencies and its files.
pack=$(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" 2>&1) || fail "cpack: $pack"
deb=$(ls "$scratch"/pkg/*.deb)
info=$(dpkg-deb --info "$deb")
grep -q 'Depends:.*libsqlite3-0' <<<"$info" || fail "package does not depend on libsqlite3-0"
grep -q 'Depends:.*libpq5' <<<"$info" || fail "package does not depend on libpq5"
contents=$(dpkg-deb --contents "$deb")
for f in ./usr/bin/rowfeed ./usr/share/man/man1/rowfeed.1.gz ./usr/share/doc/rowfeed/examples/emp.csv \
         ./usr/share/doc/rowfeed/copyright ./usr/share/doc/rowfeed/changelog.Debian.gz ".$installed"; do
  grep -q " $f\$" <<<"$contents" || fail "package lacks $f"
done
grep -q 'Depends:.*libc6 (>= 2\.34)' <<<"$info" || fail "package: libc6 without the version the binary needs"
dpkg-deb -x "$deb" "$scratch/unpacked"
# The licence, as Debian names it, with LICENSE's own text in its standalone paragraph.
copyright=$scratch/unpacked/usr/share/doc/rowfeed/copyright
[ "$(grep '^License:' "$copyright")" = $'License: Expat\nLicense: Expat' ] ||
  fail "copyright: $(grep '^License:' "$copyright")"
expat=$(awk '/^License: Expat$/ { text = ""; next } { text = text $0 "\n" } END { printf "%s", text }' "$copyright" |
  sed 's/^ //; s/^\.$//')
mit=$(sed -n '/^Permission/,$p' "$top/LICENSE")
[ "$expat" = "$mit" ] || fail "copyright: the Expat text is not LICENSE's: $(diff <(echo "$mit") <(echo "$expat"))"
# The project's README beside the copyright file, the examples' beside the examples.
for f in README.md examples/README.md; do
  cmp "$top/$f" "$scratch/unpacked/usr/share/doc/rowfeed/$f" >/dev/null || fail "package: doc/rowfeed/$f is not $f"
done
cmp "$scratch/unpacked/usr/bin/rowfeed" "$root/bin/rowfeed" >/dev/null ||
  fail "packaged binary differs: $(ls -l "$scratch/unpacked/usr/bin/rowfeed" "$root/bin/rowfeed"; cmp "$scratch/unpacked/usr/bin/rowfeed" "$root/bin/rowfeed")"
# Every tag that is not overridden in packaging/lintian-overrides fails (info tags excepted).
lint=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian: $lint"

# The packager's build, on a copy of the sources with GoogleTest out of reach: the program
# alone, one line saying why the tests are off, the same files installed. Tests asked for
# without GoogleTest stop the configure instead of going quietly missing.
copy=$scratch/packager/src
mkdir -p "$copy"
for e in "$top"/* "$top"/.[!.]*; do
  if [ -e "$e" ] && [ "${e##*/}" != .git ] && [ ! -e "$e/CMakeCache.txt" ]; then cp -a "$e" "$copy/"; fi
done
pb=$scratch/packager/build
out=$(cmake -S "$copy" -B "$pb" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>&1) || fail "packager's configure: $out"
[ "$(grep -c 'off: GoogleTest not found' <<<"$out")" = 1 ] ||
  fail "packager's configure does not say once why the tests are off: $out"
out=$(cmake --build "$pb" -j "$(nproc)" 2>&1) || fail "packager's build: $out"
built=$(cd "$pb" && find . -path ./CMakeFiles -prune -o -type f \( -perm -u+x -o -name '*.so' \) -print | sort)
[ "$built" = $'./rowfeed\n./rowfeed_functions.so' ] || fail "packager's build made more than the program: $built"
DESTDIR="$scratch/packager/root" cmake --install "$pb" --prefix /usr >/dev/null
[ "$(cd "$scratch/packager/root" && find . | sort)" = "$(cd "$scratch/root" && find . | sort)" ] ||
  fail "packager's install differs: $(diff <(cd "$scratch/root" && find . | sort) <(cd "$scratch/packager/root" && find . | sort))"
out=$(cmake -S "$copy" -B "$scratch/packager/tests-on" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DROWFEED_TESTS=ON 2>&1) &&
  fail "ROWFEED_TESTS=ON configured without GoogleTest: $out"
grep -q 'ROWFEED_TESTS=ON, but GoogleTest is not found' <<<"$out" || fail "ROWFEED_TESTS=ON without GoogleTest: $out"

# The installed binary on the installed SQLite example.
work=$scratch/sqlite && mkdir "$work" && cd "$work"
sqlite3 rowfeed.db < "$examples/schema-sqlite.sql"
out=$(LC_ALL=C "$root/bin/rowfeed" "" "" EMP all "$examples/emp.csv") || fail "SQLite example: $out"
grep -q '^30件のInsertが成功しました！$' <<<"$out" || fail "SQLite example output: $out"
[ "$(sqlite3 rowfeed.db 'select count(*) from EMP')" = 30 ] || fail "SQLite example rows"
[ "$(sqlite3 rowfeed.db "select ENAME from EMP where EMPNO=1011")" = "O'Brien Sean" ] || fail "apostrophe"

# The log replayed by the sqlite3 shell as the manual page shows, into an empty copy of the
# table: the same rows, the same types. Without the extension the statements' to_date is missing.
grep -q 'to_date(' rowfeed.log || fail "the example's log calls no to_date"
# The parser as the manual page has it, between its EXAMPLES' quotes.
parser=$(sed -n '/^LC_ALL=C awk/,/^\\(aq rowfeed.log/p' "$top/docs/rowfeed.1" | sed '1d;$d' |
  sed 's/\\-/-/g')
[ -n "$parser" ] || fail "no replay parser in the manual page"
statements() { LC_ALL=C awk "$parser" rowfeed.log; }
rows() { sqlite3 -cmd '.mode quote' "$1" 'select *, typeof(HIREDATE) from EMP order by EMPNO'; }
sqlite3 plain.db < "$examples/schema-sqlite.sql"
statements | sqlite3 -bail plain.db 2>/dev/null && fail "the log replayed without the extension"
sqlite3 copy.db < "$examples/schema-sqlite.sql"
# A sanitizer build's extension needs its runtime loaded first into the uninstrumented shell;
# the shell's own leaks are not the extension's.
preload=$(ldd "$extension" | awk '/lib(asan|ubsan)\.so/ { print $3 }' | tr '\n' ' ')
statements | LD_PRELOAD=$preload ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
  sqlite3 -bail -cmd ".load ${extension%.so}" -safe copy.db || fail "the log does not replay"
[ "$(rows copy.db)" = "$(rows rowfeed.db)" ] || fail "the replay differs: $(diff <(rows rowfeed.db) <(rows copy.db))"

# The Shift_JIS CR LF example gives the same rows as the UTF-8 one, stored as UTF-8 text.
work=$scratch/sqlite-sjis && mkdir "$work" && cd "$work"
sqlite3 rowfeed.db < "$examples/schema-sqlite.sql"
LC_ALL=C "$root/bin/rowfeed" --encoding=CP932 "" "" EMP all "$examples/emp-sjis.csv" >/dev/null \
  || fail "SJIS example"
[ "$(sqlite3 rowfeed.db "select ENAME from EMP where EMPNO=1001")" = "山田 太郎" ] || fail "Shift_JIS text"

# PostgreSQL: the documented example command on the test server.
if [ -n "$pg_info" ] && [ -f "$pg_info" ] && grep -q '^PGTEST_STATUS=running' "$pg_info"; then
  # shellcheck disable=SC1090
  . "$pg_info"
  export PGHOST=$PGTEST_HOST PGPORT=$PGTEST_PORT PGUSER=$PGTEST_USER PGDATABASE=$PGTEST_DB
  export PGPASSWORD=$PGTEST_PASSWORD
  psql -X -q -v ON_ERROR_STOP=1 -c 'drop table if exists emp' -f "$examples/schema-postgresql.sql"
  work=$scratch/pg && mkdir "$work" && cd "$work"
  url="postgresql://$PGTEST_HOST:$PGTEST_PORT/$PGTEST_DB"
  out=$(LC_ALL=C "$root/bin/rowfeed" --encoding=CP932 "$PGTEST_USER" "$PGTEST_PASSWORD" "$url" EMP all \
        "$examples/emp-sjis.csv") || fail "PostgreSQL example: $out"
  [ "$(psql -X -At -c 'select count(*), count(hiredate) from emp')" = "30|29" ] || fail "PostgreSQL rows"
  [ "$(psql -X -At -c 'select ename from emp where empno=1001')" = "山田 太郎" ] || fail "PostgreSQL text"
  psql -X -q -c 'drop table emp'
elif [ "${CI:-}" = true ]; then
  fail "PostgreSQL test server not running"
else
  echo "note: PostgreSQL example skipped (no test server)"
fi
echo "install check passed"

#!/usr/bin/env bash
# Where a load's time goes, per row: instruction counts by function (callgrind, inclusive)
# and system calls (strace -c -f), for rowfeed and for the engine's own client running the
# same statements, on SQLite and on the PostgreSQL test server.
#
#   bench/profile.sh [LINES]        (default 100000; callgrind runs about 50 times slower)
#
# PROFILE_EVERY (default 1000) adds rowfeed --commit-every=N on each engine.
#
# Writes the raw profiles and summary.txt into a folder under /tmp and prints the summary.
# Uses the Release build of run-bench.sh (ROWFEED_BUILD_DIR, default build-bench).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/schema.sh
. "$top/bench/schema.sh"
build=${ROWFEED_BUILD_DIR:-$top/build-bench}
lines=${1:-100000}
every=${PROFILE_EVERY:-1000}

missing=()
for p in valgrind strace sqlite3 postgresql postgresql-client libbenchmark-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  [ "$(id -u)" -ne 0 ] && as_root=(sudo)
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
# shellcheck disable=SC2086
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DROWFEED_BENCH=ON -DROWFEED_TESTS=OFF \
  ${ROWFEED_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)" --target rowfeed gen_csv rowfeed_functions >/dev/null

out=$(mktemp -d /tmp/rowfeed-profile.XXXXXX)
pg_env=$out/pg.env
trap '[ -f "$pg_env" ] && bash "$top/scripts/pg-test-server.sh" stop "$pg_env" >/dev/null 2>&1 || true' EXIT
rowfeed=$build/rowfeed
csv=$out/data.csv
"$build/bench/gen_csv" "$lines" "$csv"

sqlite3 "$out/empty.db" "$(bench_sqlite_schema BENCH) PRAGMA journal_mode=WAL;" >/dev/null
fresh() {
  rm -rf "$out/$1"
  mkdir -p "$out/$1"
  cp "$out/empty.db" "$out/$1/rowfeed.db"
}

# The statements of an untimed run, for the shell and psql.
fresh first
(cd "$out/first" && "$rowfeed" "" "" BENCH all "$csv" >/dev/null)
awk 'NR % 3 == 2 { print $0 ";" }' "$out/first/rowfeed.log" >"$out/statements-pg.sql"
{
  printf '.timeout 5000\n.load %s rowfeed_functions_init\n' "$build/rowfeed_functions.so"
  printf 'PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\nPRAGMA foreign_keys=ON;\n'
  cat "$out/statements-pg.sql"
} >"$out/statements-sqlite.sql"
rm -rf "$out/first"

# run NAME COMMAND...: callgrind, then strace, each on a fresh database; stdin from $stdin.
stdin=/dev/null
run() {
  local name=$1
  shift
  echo "== $name" >&2
  fresh "$name"
  (cd "$out/$name" && valgrind --tool=callgrind --callgrind-out-file="$out/$name.callgrind" "$@" \
     <"$stdin" >/dev/null 2>"$out/$name.valgrind.txt")
  [ -n "${before_each:-}" ] && $before_each
  fresh "$name"
  (cd "$out/$name" && strace -f -c -o "$out/$name.strace.txt" "$@" <"$stdin" >/dev/null)
  rm -rf "${out:?}/$name"
}

before_each=
run sqlite-rowfeed "$rowfeed" "" "" BENCH all "$csv"
stdin=$out/statements-sqlite.sql run sqlite-shell sqlite3 rowfeed.db
run sqlite-every "$rowfeed" "--commit-every=$every" "" "" BENCH all "$csv"

bash "$top/scripts/pg-test-server.sh" start "$pg_env" >/dev/null || true
pg=no
if grep -q '^PGTEST_STATUS=running' "$pg_env" 2>/dev/null; then
  pg=yes
  eval "$(bash "$top/scripts/pg-test-server.sh" env "$pg_env")"
  export PGHOST PGPORT PGUSER PGPASSWORD PGDATABASE
  psql -X -q -c "$(bench_pg_schema bench)"
  truncate_bench() { psql -X -q -c "TRUNCATE bench"; }
  before_each=truncate_bench
  service="host=$PGHOST port=$PGPORT dbname=$PGDATABASE user=$PGUSER"
  truncate_bench
  run pg-rowfeed "$rowfeed" "" "" "$service" BENCH all "$csv"
  truncate_bench
  run pg-every "$rowfeed" "--commit-every=$every" "" "" "$service" BENCH all "$csv"
  truncate_bench
  # The binary itself, not Debian's Perl wrapper /usr/bin/psql.
  psql=$(grep -m1 '^PGTEST_BIN=' "$pg_env" | cut -d= -f2- | tr -d "'")/psql
  run pg-psql "$psql" -X -q -v ON_ERROR_STOP=1 -f "$out/statements-pg.sql"
fi

# Inclusive instructions per row of the functions that matter, then system calls per row.
functions='PROGRAM TOTALS|rowfeed::DriveRecords|rowfeed::PreScan|rowfeed::CsvReadLine|rowfeed::SplitRecord|rowfeed::BuildInsert|rowfeed::AppendLogEntry|ToDate|::Execute\(|sqlite3_prepare_v2 |sqlite3_step |sqlite3_finalize |sqlite3VdbeHalt |sqlite3WalFrames |sqlite3BtreeBeginTrans |sqlite3WalCheckpoint |sqlite3_mutex_enter |sqlite3_mutex_leave |sqlite3_complete |malloc.c:malloc |malloc.c:free |PQconnectdbParams |PQexecParams |PQexec |PQsendQuery |PQsendQueryParams |PQgetResult |PQconsumeInput |PQflush |rowfeed::RunInBatch|rowfeed::CommitBatches|fgets '
summary=$out/summary.txt
{
  echo "rowfeed profile, $lines lines, $(date -u '+%Y-%m-%d %H:%M UTC')"
  for name in sqlite-rowfeed sqlite-shell sqlite-every pg-rowfeed pg-every pg-psql; do
    [ -f "$out/$name.callgrind" ] || continue
    echo
    echo "== $name: instructions per row (inclusive)"
    callgrind_annotate --inclusive=yes --threshold=100 "$out/$name.callgrind" 2>/dev/null |
      { grep -E "$functions" || true; } | grep -v "'2" |
      awk -v n="$lines" '{ c = $1; gsub(",", "", c); $1 = ""; sub(/^ +(\([ 0-9.%]+\) +)?/, "");
                           sub(/ \[.*$/, ""); printf "%10.0f  %s\n", c / n, $0 }' | head -40
    echo
    echo "== $name: system calls per row (strace -c -f)"
    awk -v n="$lines" '$NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ && $4 + 0 >= n / 100 {
        printf "%10.2f  %-12s (%s calls, %s s)\n", $4 / n, $NF, $4, $2 }' "$out/$name.strace.txt"
  done
  [ "$pg" = yes ] || echo "(PostgreSQL not profiled: the test server did not start)"
} >"$summary"
cat "$summary"
echo "profiles in $out"

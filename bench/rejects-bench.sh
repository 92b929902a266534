#!/usr/bin/env bash
# What --max-errors costs: the same --commit-every load with and without it, side by side, on a
# clean file and on one whose every hundredth record repeats a key (1 % rejected).
#
#   bench/rejects-bench.sh
#
# SQLite and (when the test server starts) PostgreSQL on 127.0.0.1; each run starts from an
# empty table; the variants alternate, the order reversed every other run; medians of the wall
# time are printed as a Markdown table for docs/benchmarks.md. Settings (environment), with
# their defaults: ROWFEED_BUILD_DIR (build), BENCH_LINES (1000000), BENCH_RUNS (3),
# BENCH_EVERY (1000).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/schema.sh
. "$top/bench/schema.sh"
build=${ROWFEED_BUILD_DIR:-$top/build}
lines=${BENCH_LINES:-1000000}
runs=${BENCH_RUNS:-3}
every=${BENCH_EVERY:-1000}

say() { printf '== %s\n' "$*" >&2; }
die() { printf 'rejects-bench: %s\n' "$*" >&2; exit 1; }

cmake --build "$build" -j 8 --target rowfeed gen_csv run_timed >/dev/null
rowfeed=$build/rowfeed
gen_csv=$build/bench/gen_csv
run_timed=$build/bench/run_timed

work=$(mktemp -d /tmp/rowfeed-rejects-bench.XXXXXX)
pg_env=$work/pg.env
pg_status=stopped
cleanup() {
  [ "$pg_status" = running ] && bash "$top/scripts/pg-test-server.sh" stop "$pg_env" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
results=$work/results

say "generating $lines lines"
"$gen_csv" "$lines" "$work/clean.csv"
# Every hundredth record takes the key of the first: it fails on the primary key.
awk -F, 'BEGIN { OFS = "," } NR % 100 == 0 { $1 = 1 } { print }' "$work/clean.csv" >"$work/failing.csv"

# variant: name, file, options
variants=(plain:clean: maxerr:clean:--max-errors=$lines failing:failing:--max-errors=$lines)

order() {
  if [ $(($1 % 2)) -eq 1 ]; then printf '%s\n' "${variants[@]}"; else printf '%s\n' "${variants[@]}" | tac; fi
}

# One engine: $1 label, $2 a function that empties the table in folder $3, then the arguments
# before the table name.
run_engine() {
  local engine=$1 reset=$2
  shift 2
  local run v name file option dir
  for run in $(seq 1 "$runs"); do
    for v in $(order "$run"); do
      IFS=: read -r name file option <<<"$v"
      dir=$work/$engine-$name
      "$reset" "$dir"
      say "$engine $name run $run"
      (cd "$dir" && "$run_timed" "$results" "$engine/$name/$run" "$rowfeed" "--commit-every=$every" \
         ${option:+"$option"} "$@" BENCH all "$work/$file.csv" >/dev/null) || [ "$name" != plain ] ||
        die "$engine $name failed"
    done
  done
}

sqlite_reset() {
  rm -rf "$1"
  mkdir -p "$1"
  sqlite3 "$1/rowfeed.db" "$(bench_sqlite_schema BENCH) PRAGMA journal_mode=WAL;" >/dev/null
}
run_engine sqlite sqlite_reset "" "" rowfeed.db

if bash "$top/scripts/pg-test-server.sh" start "$pg_env" >/dev/null 2>&1; then
  pg_status=running
  eval "$(bash "$top/scripts/pg-test-server.sh" env "$pg_env")"
  export PGHOST PGPORT PGUSER PGPASSWORD PGDATABASE
  pg_service="host=$PGHOST port=$PGPORT dbname=$PGDATABASE user=$PGUSER"
  psql -X -q -c "$(bench_pg_schema bench)"
  pg_reset() {
    rm -rf "$1"
    mkdir -p "$1"
    psql -X -q -c "TRUNCATE bench"
  }
  run_engine pg pg_reset "" "" "$pg_service"
fi

median() {
  grep "^$1/" "$results" | awk '{ print $2 }' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
echo
echo "| engine | --commit-every=$every | with --max-errors, clean file | ratio | 1 % of records rejected | ratio |"
echo "|---|---|---|---|---|---|"
for engine in sqlite pg; do
  grep -q "^$engine/" "$results" || continue
  plain=$(median "$engine/plain")
  maxerr=$(median "$engine/maxerr")
  failing=$(median "$engine/failing")
  printf '| %s | %.2f s | %.2f s | %.3f | %.2f s | %.2f |\n' "$engine" "$plain" "$maxerr" \
    "$(echo "$maxerr / $plain" | bc -l)" "$failing" "$(echo "$failing / $plain" | bc -l)"
done
echo
echo "$lines lines, $runs runs each, medians of the wall time; $(nproc) CPUs, load before $(cut -d' ' -f1-3 /proc/loadavg)."

#!/usr/bin/env bash
# Times rowfeed against the engines' own clients and bulk loaders, whole processes side by
# side, and writes the figures into docs/benchmarks.md and docs/benchmarks-time-per-row.svg.
#
#   bench/run-bench.sh
#
# SQLite: rowfeed / the sqlite3 shell running exactly the statements rowfeed logged (same
# session settings, one autocommit statement each) / sqlite3 .import of the same file.
# PostgreSQL (a throwaway server on 127.0.0.1): rowfeed / psql -f of the same statements /
# psql \copy; the same into a table with a row-level trigger; rowfeed --check. Each run starts
# from an empty table; the tools alternate; medians are reported. The table is the eight
# columns of bench/schema.sh; after the runs the tables the tools left are compared.
#
# BENCH_GOALS=1 runs bench/goals.sh instead: the speed goals on the 1-, 8- and 30-column
# tables, each a ratio with PASS or MISS (its settings are GOALS_*). The goal table of the bound
# execution work is still this script's, with BENCH_SIZES="10000 100000 1000000" BENCH_RUNS=5
# BENCH_RUNS_1M=3 BENCH_EVERY="1000 10000" BENCH_SQLITE_EVERY=1000 BENCH_SJIS_LINES=0
# BENCH_PG_PERROW_MAX=0 BENCH_TRIGGER_EVERY=1000 BENCH_CHECK_MAX=100000 BENCH_CHECK_RUNS=3.
# goals.sh draws docs/benchmarks-time-per-row.svg too (its shapes; with two sizes or more in
# GOALS_LINES): the chart is the last such run's.
#
# The default run is longer (not timed since the table has eight columns): PostgreSQL's
# per-row modes at 100 k lines, a commit per row, are most of it.
#
# Settings (environment), with their defaults:
#   ROWFEED_BUILD_DIR (build-bench), ROWFEED_CMAKE_ARGS, BENCH_SIZES ("10000 100000 1000000"),
#   BENCH_RUNS (5), BENCH_RUNS_1M (3), BENCH_PG_RUNS_1M (BENCH_RUNS_1M),
#   BENCH_SJIS_LINES (100000; 0: no Shift_JIS file), BENCH_SJIS_RUNS (3),
#   BENCH_KEEP=1 keeps the working folder, BENCH_EVERY ("10 100 1000 10000": the
#   --commit-every series, rowfeed with transactions of N statements; its log is checked byte
#   for byte against the autocommit run's), BENCH_SQLITE_EVERY (BENCH_EVERY: the series on
#   SQLite), BENCH_PG_PERROW_MAX (100000: PostgreSQL's per-row modes, rowfeed N = 1 and
#   psql -f, only for files up to this many lines; every row is a commit waiting for its WAL
#   flush, about 20 minutes a tool for a million), BENCH_TRIGGER_EVERY (1000: rowfeed with
#   --commit-every=N and \copy into a table with a row-level trigger; empty: none),
#   BENCH_CHECK_MAX (100000: rowfeed --check on PostgreSQL for files up to this many lines),
#   BENCH_CHECK_RUNS (the file's runs: at most this many of them include --check).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/schema.sh
. "$top/bench/schema.sh"
command_line="bench/run-bench.sh"
for v in BENCH_SIZES BENCH_RUNS BENCH_RUNS_1M BENCH_PG_RUNS_1M BENCH_SJIS_LINES BENCH_SJIS_RUNS \
         BENCH_EVERY BENCH_SQLITE_EVERY BENCH_PG_PERROW_MAX BENCH_TRIGGER_EVERY BENCH_CHECK_MAX \
         BENCH_CHECK_RUNS BENCH_GOALS; do
  [ -n "${!v:-}" ] && command_line="$v=\"${!v}\" $command_line"
done
[ "${BENCH_GOALS:-0}" = 1 ] && exec bash "$top/bench/goals.sh"
build=${ROWFEED_BUILD_DIR:-$top/build-bench}
sizes=${BENCH_SIZES:-10000 100000 1000000}
runs=${BENCH_RUNS:-5}
runs_1m=${BENCH_RUNS_1M:-3}
pg_runs_1m=${BENCH_PG_RUNS_1M:-$runs_1m}
sjis_runs=${BENCH_SJIS_RUNS:-3}
sjis_lines=${BENCH_SJIS_LINES:-100000}
every_series=${BENCH_EVERY:-10 100 1000 10000}
sqlite_every_series=${BENCH_SQLITE_EVERY:-$every_series}
pg_perrow_max=${BENCH_PG_PERROW_MAX:-100000}
trigger_every=${BENCH_TRIGGER_EVERY-1000}
check_max=${BENCH_CHECK_MAX:-100000}
check_runs=${BENCH_CHECK_RUNS:-}
every_tools=()
for e in $every_series; do every_tools+=("every$e"); done
sqlite_every_tools=()
for e in $sqlite_every_series; do sqlite_every_tools+=("every$e"); done
# Every --commit-every tool of either engine, for the report's tables.
all_every_tools=()
for e in $(printf '%s\n' $every_series $sqlite_every_series | sort -n -u); do all_every_tools+=("every$e"); done
report=$top/docs/benchmarks.md
chart=$top/docs/benchmarks-time-per-row.svg
started_at=$(date +%s)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

say() { printf '== %s\n' "$*" >&2; }
die() { printf 'run-bench: %s\n' "$*" >&2; exit 1; }

# ---- what the run needs --------------------------------------------------------------------

packages=(cmake g++ make pkg-config libsqlite3-dev libpq-dev libbenchmark-dev
          sqlite3 postgresql postgresql-client gnuplot-nox)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || die "need root (or sudo) to install: ${missing[*]}"
    as_root=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update
  "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

say "building (Release) in $build"
# shellcheck disable=SC2086
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DROWFEED_BENCH=ON -DROWFEED_TESTS=OFF \
  ${ROWFEED_CMAKE_ARGS:-} >/dev/null
[ -d "$build/bench/CMakeFiles" ] ||
  die "the build has no bench/ folder: the top-level CMakeLists.txt must add_subdirectory(bench)"
cmake --build "$build" -j "$(nproc)" --target rowfeed gen_csv run_timed rowfeed_functions \
  micro_bench >/dev/null

# The state of the sources that were built, taken now: a commit made during the run is not it.
built_commit=$(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$top" diff --quiet HEAD -- src 2>/dev/null || built_commit="$built_commit with uncommitted changes in src/"

rowfeed=$build/rowfeed
gen_csv=$build/bench/gen_csv
run_timed=$build/bench/run_timed
functions=$build/rowfeed_functions.so
micro_bench=$build/bench/micro_bench

work=$(mktemp -d /tmp/rowfeed-bench.XXXXXX)
results=$work/results.txt
: >"$results"
pg_env=$work/pg.env
cleanup() {
  [ -f "$pg_env" ] && bash "$top/scripts/pg-test-server.sh" stop "$pg_env" >/dev/null 2>&1
  if [ "${BENCH_KEEP:-0}" = 1 ]; then
    echo "working folder kept: $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

# ---- data ----------------------------------------------------------------------------------

# Dataset names: the line count, or sjis-LINES for the Shift_JIS (CP932, CR LF) variant.
datasets=()
for n in $sizes; do
  datasets+=("$n")
done
[ "$sjis_lines" -gt 0 ] && datasets+=("sjis-$sjis_lines")

lines_of() { echo "${1#sjis-}"; }
# rowfeed's option for the file's encoding: the Shift_JIS file is read as CP932.
encoding_of() { case $1 in sjis-*) echo "--encoding=CP932" ;; esac; }
csv_of() { echo "$work/data-$1.csv"; }
runs_of() {
  case $1 in
    sjis-*) echo "$sjis_runs" ;;
    1000000) if [ "$2" = pg ]; then echo "$pg_runs_1m"; else echo "$runs_1m"; fi ;;
    *) echo "$runs" ;;
  esac
}

say "generating CSV files"
for d in "${datasets[@]}"; do
  case $d in
    sjis-*) "$gen_csv" --sjis "$(lines_of "$d")" "$(csv_of "$d")" ;;
    *) "$gen_csv" "$d" "$(csv_of "$d")" ;;
  esac
done

# One label per run: ENGINE/DATASET/TOOL/RUN.
timed() {
  local label=$1
  shift
  "$run_timed" "$results" "$label" "$@" || die "$label failed (exit status $?)"
}

# The tools of a pair in turn, the order reversed every other run.
order() {
  local run=$1
  shift
  if [ $((run % 2)) -eq 1 ]; then
    printf '%s\n' "$@"
  else
    printf '%s\n' "$@" | tac
  fi
}

# ---- SQLite --------------------------------------------------------------------------------

template=$work/empty.db
sqlite3 "$template" "$(bench_sqlite_schema BENCH) PRAGMA journal_mode=WAL;" >/dev/null

# An empty database in a fresh folder, as every timed run gets it.
fresh_sqlite() {
  rm -rf "$1"
  mkdir -p "$1"
  cp "$template" "$1/rowfeed.db"
}

sqlite_count() { sqlite3 "$1/rowfeed.db" "SELECT count(*) FROM BENCH"; }
# The table's values with their types; .import stores an empty field as '' where rowfeed
# stores NULL, which is all that may differ.
sqlite_digest() {
  sqlite3 "$1/rowfeed.db" "SELECT quote(EMPNO), quote(ENAME), quote(DEPTCD), quote(CODE),
    quote(SAL), quote(nullif(COMM, '')), quote(nullif(MGR, '')), quote(nullif(HIREDATE, ''))
    FROM BENCH ORDER BY EMPNO" | md5sum | cut -d' ' -f1
}

# The log keeps the file's bytes; the engines' own clients get the UTF-8 text rowfeed sends.
to_utf8() { case $1 in sjis-*) iconv -f CP932 -t UTF-8 ;; *) cat ;; esac; }

# The statements of a rowfeed log: every entry is "NoN", the statement, an empty line.
log_statements() { awk 'NR % 3 == 2 { print $0 ";" }' "$1"; }

sqlite_dataset() {
  local d=$1 n csv dir run tool
  n=$(lines_of "$d")
  csv=$(csv_of "$d")
  dir=$work/sqlite-$d

  # A first, untimed run gives the statements for the shell and warms the page cache.
  fresh_sqlite "$dir/warm"
  (cd "$dir/warm" && "$rowfeed" $(encoding_of "$d") "" "" BENCH all "$csv" >/dev/null) || die "rowfeed failed on $d"
  [ "$(sqlite_count "$dir/warm")" = "$n" ] || die "rowfeed loaded a wrong row count from $d"
  {
    printf '.timeout 5000\n.load %s rowfeed_functions_init\n' "$functions"
    printf 'PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\nPRAGMA foreign_keys=ON;\n'
    log_statements "$dir/warm/rowfeed.log" | to_utf8 "$d"
  } >"$dir/statements.sql"
  log_statements "$dir/warm/rowfeed.log" | to_utf8 "$d" >"$work/pg-statements-$d.sql"
  cp "$dir/warm/rowfeed.log" "$work/rowfeed-$d.log"
  rm -rf "$dir/warm"

  local total
  total=$(runs_of "$d" sqlite)
  for run in $(seq 1 "$total"); do
    for tool in $(order "$run" rowfeed shell import "${sqlite_every_tools[@]}"); do
      say "SQLite $d: $tool, run $run of $total"
      fresh_sqlite "$dir/$tool"
      case $tool in
        rowfeed)
          (cd "$dir/$tool" && timed "sqlite/$d/rowfeed/$run" "$rowfeed" $(encoding_of "$d") "" "" BENCH all "$csv" >/dev/null) ;;
        every*)
          (cd "$dir/$tool" && timed "sqlite/$d/$tool/$run" "$rowfeed" $(encoding_of "$d") \
             "--commit-every=${tool#every}" "" "" BENCH all "$csv" >/dev/null)
          cmp -s "$dir/$tool/rowfeed.log" "$work/rowfeed-$d.log" ||
            die "SQLite $d $tool: another log than in autocommit" ;;
        shell)
          (cd "$dir/$tool" && timed "sqlite/$d/shell/$run" sqlite3 rowfeed.db <"$dir/statements.sql" >/dev/null) ;;
        import)
          (cd "$dir/$tool" && timed "sqlite/$d/import/$run" sqlite3 \
             -cmd ".timeout 5000" -cmd "PRAGMA synchronous=NORMAL" rowfeed.db ".import --csv $csv BENCH" >/dev/null) ;;
      esac
      [ "$(sqlite_count "$dir/$tool")" = "$n" ] || die "SQLite $d $tool: wrong row count"
    done
  done
  # Every tool's table of the last run holds the same values.
  local want got
  want=$(sqlite_digest "$dir/rowfeed")
  for tool in shell import "${sqlite_every_tools[@]}"; do
    got=$(sqlite_digest "$dir/$tool")
    [ "$got" = "$want" ] || die "SQLite $d: the table of $tool differs from rowfeed's"
  done
  rm -rf "$dir"
}

for d in "${datasets[@]}"; do
  sqlite_dataset "$d"
done

# ---- PostgreSQL ----------------------------------------------------------------------------

pg_status=unavailable
pg_reason=
bash "$top/scripts/pg-test-server.sh" start "$pg_env" >/dev/null || true
if [ "$(grep -m1 '^PGTEST_STATUS=' "$pg_env" 2>/dev/null)" = "PGTEST_STATUS=running" ]; then
  pg_status=running
else
  pg_reason=$(grep -m1 '^PGTEST_REASON=' "$pg_env" 2>/dev/null | cut -d= -f2- || true)
  say "PostgreSQL not measured: ${pg_reason:-the test server did not start}"
fi

if [ "$pg_status" = running ]; then
  eval "$(bash "$top/scripts/pg-test-server.sh" env "$pg_env")"
  export PGHOST PGPORT PGUSER PGPASSWORD PGDATABASE
  pg_super_password=$(grep -m1 '^PGTEST_SUPERPASSWORD=' "$pg_env" | cut -d= -f2- | tr -d "'")
  pg_service="host=$PGHOST port=$PGPORT dbname=$PGDATABASE user=$PGUSER"
  psql_args=(-X -q -v ON_ERROR_STOP=1)
  # The psql binary itself: Debian's /usr/bin/psql is a Perl wrapper, whose start-up time
  # and memory would count against psql.
  pg_bin=$(grep -m1 '^PGTEST_BIN=' "$pg_env" | cut -d= -f2- | tr -d "'")
  psql=$pg_bin/psql
  [ -x "$psql" ] || psql=$(command -v psql)

  # bench is plain; bench_trg has a row-level BEFORE INSERT trigger in PL/pgSQL (it fills a
  # column that the file never leaves empty, so both tables end with the same values).
  psql "${psql_args[@]}" -c "$(bench_pg_schema bench)"
  psql "${psql_args[@]}" <<'SQL'
CREATE TABLE bench_trg (LIKE bench INCLUDING ALL);
CREATE FUNCTION bench_fill() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.deptcd IS NULL THEN NEW.deptcd := 'ZZZ'; END IF;
  RETURN NEW;
END $$;
CREATE TRIGGER bench_fill BEFORE INSERT ON bench_trg FOR EACH ROW EXECUTE FUNCTION bench_fill();
SQL
  pg_version=$(psql -X -tA -c "SHOW server_version")
  pg_sync=$(psql -X -tA -c "SHOW synchronous_commit")
  pg_fsync=$(psql -X -tA -c "SHOW fsync")

  # Empty tables, and the WAL of the previous run checkpointed, outside the timing.
  pg_reset() {
    psql "${psql_args[@]}" -c "TRUNCATE bench, bench_trg"
    PGUSER=postgres PGPASSWORD=$pg_super_password psql "${psql_args[@]}" -d postgres -c "CHECKPOINT"
  }
  pg_count() { psql -X -tA -c "SELECT count(*) FROM $1"; }
  pg_digest() { psql -X -tA -c "SELECT md5(string_agg(t::text, E'\n' ORDER BY empno)) FROM $1 t"; }

  pg_dataset() {
    local d=$1 n csv dir run tool copy_encoding= table want
    n=$(lines_of "$d")
    csv=$(csv_of "$d")
    dir=$work/pg-$d
    case $d in sjis-*) copy_encoding=", encoding 'SJIS'" ;; esac
    mkdir -p "$dir"
    local tools=(copy "${every_tools[@]}")
    [ "$n" -le "$pg_perrow_max" ] && tools=(rowfeed psql "${tools[@]}")
    [ -n "$trigger_every" ] && tools+=("trg$trigger_every" trgcopy)
    [ "$n" -le "$check_max" ] && tools+=(check)
    local total checked=0 digested=" "
    total=$(runs_of "$d" pg)
    for run in $(seq 1 "$total"); do
      for tool in $(order "$run" "${tools[@]}"); do
        # --check runs at per-row speed until its savepoints are pipelined: fewer runs of it.
        [ "$tool" = check ] && [ -n "$check_runs" ] && [ "$run" -gt "$check_runs" ] && continue
        say "PostgreSQL $d: $tool, run $run of $total"
        pg_reset
        table=bench
        case $tool in
          rowfeed)
            rm -f "$dir/rowfeed.log"
            (cd "$dir" && timed "pg/$d/rowfeed/$run" "$rowfeed" $(encoding_of "$d") "" "" "$pg_service" BENCH all "$csv" >/dev/null)
            # The statements psql runs are those of the SQLite load: the same, byte for byte.
            if [ "$checked" = 0 ]; then
              cmp -s "$dir/rowfeed.log" "$work/rowfeed-$d.log" ||
                die "PostgreSQL $d: rowfeed logged other statements than for SQLite"
              checked=1
            fi ;;
          every*)
            rm -f "$dir/rowfeed.log"
            (cd "$dir" && timed "pg/$d/$tool/$run" "$rowfeed" $(encoding_of "$d") \
               "--commit-every=${tool#every}" "" "" "$pg_service" BENCH all "$csv" >/dev/null)
            cmp -s "$dir/rowfeed.log" "$work/rowfeed-$d.log" ||
              die "PostgreSQL $d $tool: another log than in autocommit" ;;
          psql)
            timed "pg/$d/psql/$run" "$psql" "${psql_args[@]}" -f "$work/pg-statements-$d.sql" ;;
          copy)
            timed "pg/$d/copy/$run" "$psql" "${psql_args[@]}" \
              -c "\\copy bench from '$csv' with (format csv$copy_encoding)" ;;
          trgcopy)
            table=bench_trg
            timed "pg/$d/trgcopy/$run" "$psql" "${psql_args[@]}" \
              -c "\\copy bench_trg from '$csv' with (format csv$copy_encoding)" ;;
          trg*)
            table=bench_trg
            rm -f "$dir/rowfeed.log"
            (cd "$dir" && timed "pg/$d/$tool/$run" "$rowfeed" $(encoding_of "$d") \
               "--commit-every=${tool#trg}" "" "" "$pg_service" BENCH_TRG all "$csv" >/dev/null)
            sed 's/^insert into BENCH_TRG values(/insert into BENCH values(/' "$dir/rowfeed.log" |
              cmp -s - "$work/rowfeed-$d.log" || die "PostgreSQL $d $tool: another log than in autocommit" ;;
          check)
            (cd "$dir" && timed "pg/$d/check/$run" "$rowfeed" $(encoding_of "$d") --check \
               "" "" "$pg_service" BENCH all "$csv" >/dev/null) ;;
        esac
        if [ "$tool" = check ]; then
          [ "$(pg_count bench)" = 0 ] || die "PostgreSQL $d check: rows were kept"
          continue
        fi
        [ "$(pg_count "$table")" = "$n" ] || die "PostgreSQL $d $tool: wrong row count"
        # Once per tool: the table holds what the first tool's did, value for value.
        case $digested in *" $tool "*) continue ;; esac
        digested+="$tool "
        if [ -z "${want:-}" ]; then
          want=$(pg_digest "$table")
        else
          [ "$(pg_digest "$table")" = "$want" ] || die "PostgreSQL $d: the table of $tool differs from the other tools'"
        fi
      done
    done
    rm -rf "$dir"
  }

  # The server's caches and the client binaries warm, outside the timing.
  pg_reset
  (cd "$work" && "$rowfeed" --commit-every=1000 "" "" "$pg_service" BENCH all "$(csv_of "${datasets[0]}")" >/dev/null)
  rm -f "$work/rowfeed.log"
  for d in "${datasets[@]}"; do
    pg_dataset "$d"
  done
  psql "${psql_args[@]}" -c "DROP TABLE bench, bench_trg; DROP FUNCTION bench_fill()"
fi

# ---- micro-benchmarks ----------------------------------------------------------------------

say "micro-benchmarks"
(cd "$work" && "$micro_bench" --benchmark_min_time=0.3 --benchmark_counters_tabular=true \
   2>/dev/null >"$work/micro.txt")

# ---- report --------------------------------------------------------------------------------

say "writing $report"

# Median of column $2 (2 wall, 3 user, 4 sys, 5 RSS) of every run labelled $1/*.
median() {
  awk -v prefix="$1/" -v col="$2" 'index($1, prefix) == 1 { print $col }' "$results" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) { print ""; exit }
           if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# Largest minus smallest wall time, as a share of the median.
spread() {
  awk -v prefix="$1/" 'index($1, prefix) == 1 { print $2 }' "$results" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR < 2) { print "-"; exit }
           m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
           printf "%.0f %%", 100 * (v[NR] - v[1]) / m }'
}
count_runs() { awk -v prefix="$1/" 'index($1, prefix) == 1' "$results" | wc -l; }
fmt() { awk -v v="$1" -v f="$2" 'BEGIN { printf f, v }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b > 0) printf "%.2f", a / b; else print "-" }'; }

tool_name() {
  case $1/$2 in
    sqlite/rowfeed | pg/rowfeed) echo "rowfeed" ;;
    sqlite/shell) echo "sqlite3 shell, same statements" ;;
    sqlite/import) echo "sqlite3 .import" ;;
    pg/psql) echo "psql -f, same statements" ;;
    pg/copy) echo "psql \\copy" ;;
    */every*) echo "rowfeed --commit-every=${2#every}" ;;
    pg/trgcopy) echo "psql \\copy, table with a trigger" ;;
    pg/trg*) echo "rowfeed --commit-every=${2#trg}, table with a trigger" ;;
    pg/check) echo "rowfeed --check" ;;
  esac
}

# | lines | tool | runs | median s | rows/s | µs per row | rowfeed / tool | user s | sys s | peak RSS MiB | spread |
engine_table() {
  local engine=$1 d tool n label wall rf
  shift
  echo "| file | tool | runs | median time (s) | rows/s | µs per row | rowfeed / tool | user (s) | sys (s) | peak RSS (MiB) | spread |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for d in "${datasets[@]}"; do
    n=$(lines_of "$d")
    rf=$(median "$engine/$d/rowfeed" 2)
    for tool in "$@"; do
      label=$engine/$d/$tool
      wall=$(median "$label" 2)
      [ -n "$wall" ] || continue
      printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' \
        "$(case $d in sjis-*) echo "$n lines, Shift_JIS" ;; *) echo "$n lines" ;; esac)" \
        "$(tool_name "$engine" "$tool")" "$(count_runs "$label")" "$(fmt "$wall" %.3f)" \
        "$(fmt "$(awk -v n="$n" -v w="$wall" 'BEGIN { print n / w }')" %.0f)" \
        "$(fmt "$(awk -v n="$n" -v w="$wall" 'BEGIN { print 1e6 * w / n }')" %.2f)" \
        "$(if [ "$tool" = rowfeed ]; then echo "-"; else ratio "$rf" "$wall"; fi)" \
        "$(fmt "$(median "$label" 3)" %.3f)" "$(fmt "$(median "$label" 4)" %.3f)" \
        "$(mib "$(median "$label" 5)")" \
        "$(spread "$label")"
    done
  done
}

# | file | tool | median s | rows/s | µs per row | rowfeed N=1 / this | this / statements peer |
# this / bulk peer | peak RSS MiB | spread |
every_table() {
  local engine=$1 stmt=$2 bulk=$3 d tool n label wall rf
  echo "| file | tool | runs | median time (s) | rows/s | µs per row | speed-up over N = 1 | / $(tool_name "$engine" "$stmt") | / $(tool_name "$engine" "$bulk") | peak RSS (MiB) | spread |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for d in "${datasets[@]}"; do
    n=$(lines_of "$d")
    rf=$(median "$engine/$d/rowfeed" 2)
    for tool in rowfeed "${all_every_tools[@]}"; do
      label=$engine/$d/$tool
      wall=$(median "$label" 2)
      [ -n "$wall" ] || continue
      printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' \
        "$(case $d in sjis-*) echo "$n lines, Shift_JIS" ;; *) echo "$n lines" ;; esac)" \
        "$(if [ "$tool" = rowfeed ]; then echo "rowfeed (N = 1)"; else tool_name "$engine" "$tool"; fi)" \
        "$(count_runs "$label")" "$(fmt "$wall" %.3f)" \
        "$(fmt "$(awk -v n="$n" -v w="$wall" 'BEGIN { print n / w }')" %.0f)" \
        "$(fmt "$(awk -v n="$n" -v w="$wall" 'BEGIN { print 1e6 * w / n }')" %.2f)" \
        "$(ratio "$rf" "$wall")" \
        "$(ratio "$wall" "$(median "$engine/$d/$stmt" 2)")" \
        "$(ratio "$wall" "$(median "$engine/$d/$bulk" 2)")" \
        "$(mib "$(median "$label" 5)")" "$(spread "$label")"
    done
  done
}

ok() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? "met" : "**not met**" }'; }

# Rows of the target table for the UTF-8 files of 100k lines and more.
target_rows() {
  local d n rf peer r
  for d in "${datasets[@]}"; do
    case $d in sjis-*) continue ;; esac
    n=$(lines_of "$d")
    [ "$n" -ge 100000 ] || continue
    rf=$(median "sqlite/$d/rowfeed" 2)
    peer=$(median "sqlite/$d/shell" 2)
    if [ -n "$rf" ] && [ -n "$peer" ]; then
      r=$(ratio "$rf" "$peer")
      echo "| SQLite, $n lines: rowfeed / sqlite3 shell, same statements | ≤ 1.00 | $r | $(ok "$r" 1.00) |"
    fi
    peer=$(median "sqlite/$d/import" 2)
    if [ -n "$rf" ] && [ -n "$peer" ]; then
      r=$(ratio "$rf" "$peer")
      echo "| SQLite, $n lines: rowfeed / sqlite3 .import | ≤ 10 | $r | $(ok "$r" 10) |"
    fi
    rf=$(median "pg/$d/rowfeed" 2)
    peer=$(median "pg/$d/psql" 2)
    if [ -n "$rf" ] && [ -n "$peer" ]; then
      r=$(ratio "$rf" "$peer")
      echo "| PostgreSQL, $n lines: rowfeed / psql -f, same statements | ≤ 1.05 | $r | $(ok "$r" 1.05) |"
    fi
  done
  # The goals of the --commit-every work.
  for d in "${datasets[@]}"; do
    case $d in sjis-*) continue ;; esac
    n=$(lines_of "$d")
    [ "$n" -ge 100000 ] || continue
    r=$(ratio "$(median "sqlite/$d/rowfeed" 2)" "$(median "sqlite/$d/shell" 2)")
    [ "$r" = - ] || echo "| SQLite, $n lines, N = 1: rowfeed / sqlite3 shell, same statements | ≤ 0.95 | $r | $(ok "$r" 0.95) |"
    r=$(ratio "$(median "pg/$d/rowfeed" 2)" "$(median "pg/$d/psql" 2)")
    [ "$r" = - ] || echo "| PostgreSQL, $n lines, N = 1: rowfeed / psql -f, same statements | ≤ 1.00 | $r | $(ok "$r" 1.00) |"
    r=$(ratio "$(median "sqlite/$d/every1000" 2)" "$(median "sqlite/$d/import" 2)")
    [ "$r" = - ] || echo "| SQLite, $n lines, N = 1000: rowfeed / sqlite3 .import | ≤ 4 | $r | $(ok "$r" 4) |"
    r=$(ratio "$(median "pg/$d/every1000" 2)" "$(median "pg/$d/copy" 2)")
    [ "$r" = - ] || echo "| PostgreSQL, $n lines, N = 1000: rowfeed / psql \\copy | ≤ 20 | $r | $(ok "$r" 20) |"
  done
  local small large engine rss_small rss_large tpr_small tpr_large tool
  small=$(echo "$sizes" | tr ' ' '\n' | sort -n | head -1)
  large=$(echo "$sizes" | tr ' ' '\n' | sort -n | tail -1)
  for engine in sqlite pg; do
    [ -n "$(median "$engine/$large/rowfeed" 2)" ] || continue
    local name=SQLite
    [ "$engine" = pg ] && name=PostgreSQL
    rss_small=$(mib "$(median "$engine/$small/rowfeed" 5)")
    rss_large=$(mib "$(median "$engine/$large/rowfeed" 5)")
    echo "| $name: rowfeed peak RSS, $large lines | ≤ 8.0 MiB | $rss_large MiB | $(ok "$rss_large" 8.0) |"
    r=$(ratio "$rss_large" "$rss_small")
    echo "| $name: rowfeed peak RSS, $large / $small lines | ≤ 1.05 (flat) | $r ($rss_small → $rss_large MiB) | $(ok "$r" 1.05) |"
    for tool in "${all_every_tools[@]}"; do
      rss_small=$(mib "$(median "$engine/$small/$tool" 5)")
      rss_large=$(mib "$(median "$engine/$large/$tool" 5)")
      r=$(ratio "$rss_large" "$rss_small")
      [ "$r" = - ] || echo "| $name: rowfeed --commit-every=${tool#every} peak RSS, $large / $small lines | ≤ 1.05 (flat) | $r ($rss_small → $rss_large MiB) | $(ok "$r" 1.05) |"
    done
    tpr_small=$(awk -v w="$(median "$engine/$small/rowfeed" 2)" -v n="$small" 'BEGIN { print w / n }')
    tpr_large=$(awk -v w="$(median "$engine/$large/rowfeed" 2)" -v n="$large" 'BEGIN { print w / n }')
    r=$(ratio "$tpr_large" "$tpr_small")
    echo "| $name: rowfeed time per row, $large / $small lines | ≤ 1.20 | $r | $(ok "$r" 1.20) |"
  done
}

# ---- the goal table of the bound execution work ----

# 100000 -> "100 k", 1000000 -> "1 M".
short_lines() {
  awk -v n="$1" 'BEGIN { if (n >= 1000000) printf "%g M", n / 1e6; else if (n >= 1000) printf "%g k", n / 1e3; else print n }'
}
# The UTF-8 files the goals are measured on (100 k lines and more).
goal_datasets() {
  local d
  for d in "${datasets[@]}"; do
    case $d in sjis-*) continue ;; esac
    [ "$(lines_of "$d")" -ge 100000 ] && echo "$d"
  done
  return 0
}
# goal_row GOAL WANTED ENGINE TOOL PEER: the ratio of the medians at every goal file.
goal_row() {
  local goal=$1 wanted=$2 engine=$3 tool=$4 peer=$5 d r measured= met=met
  for d in $(goal_datasets); do
    r=$(ratio "$(median "$engine/$d/$tool" 2)" "$(median "$engine/$d/$peer" 2)")
    [ "$r" = - ] && continue
    measured+="${measured:+ · }$r at $(short_lines "$d")"
    [ "$(ok "$r" "$wanted")" = met ] || met="**not met**"
  done
  [ -n "$measured" ] || { measured="not measured"; met=-; }
  echo "| $goal | ≤ $wanted | $measured | $met |"
}
# The same goals, run by run: both medians with their spreads.
goal_detail() {
  local goal=$1 engine=$3 tool=$4 peer=$5 d a b
  for d in $(goal_datasets); do
    a=$(median "$engine/$d/$tool" 2)
    b=$(median "$engine/$d/$peer" 2)
    [ -n "$a" ] && [ -n "$b" ] || continue
    echo "| $goal | $(lines_of "$d") | $(fmt "$a" %.3f) ($(count_runs "$engine/$d/$tool") runs, $(spread "$engine/$d/$tool")) | $(fmt "$b" %.3f) ($(count_runs "$engine/$d/$peer") runs, $(spread "$engine/$d/$peer")) | $(ratio "$a" "$b") |"
  done
}
goal_list() {
  "$@" "SQLite, N = 1000, rowfeed / \`sqlite3 .import\`" 1.0 sqlite every1000 import
  "$@" "SQLite, N = 1, rowfeed / sqlite3 shell running the log" 0.85 sqlite rowfeed shell
  "$@" "PostgreSQL, N = 1000, rowfeed / psql \`\\copy\`, plain table" 2.5 pg every1000 copy
  "$@" "PostgreSQL, N = 10000, rowfeed / psql \`\\copy\`, plain table" 1.5 pg every10000 copy
  "$@" "PostgreSQL, N = ${trigger_every:-1000}, rowfeed / psql \`\\copy\`, table with a trigger" 5 pg "trg${trigger_every:-1000}" trgcopy
  "$@" "PostgreSQL, \`--check\` / the \`--commit-every=1000\` load of the same file" 1.5 pg check every1000
}
# Peak RSS of every rowfeed mode on the UTF-8 files: the largest, and the largest growth from
# the smallest file to the largest ("flat": at most 10 %).
goal_rss() {
  local small large engine tool d k lo= hi= worst=0 worst_mode= a b r
  small=$(echo "$sizes" | tr ' ' '\n' | sort -n | head -1)
  large=$(echo "$sizes" | tr ' ' '\n' | sort -n | tail -1)
  for engine in sqlite pg; do
    for tool in rowfeed "${all_every_tools[@]}" trg"${trigger_every:-1000}" check; do
      for d in $sizes; do
        k=$(median "$engine/$d/$tool" 5)
        [ -n "$k" ] || continue
        lo=$(awk -v k="$k" -v m="$lo" 'BEGIN { print (m == "" || k < m) ? k : m }')
        hi=$(awk -v k="$k" -v m="$hi" 'BEGIN { print (m == "" || k > m) ? k : m }')
      done
      a=$(median "$engine/$small/$tool" 5)
      b=$(median "$engine/$large/$tool" 5)
      [ -n "$a" ] && [ -n "$b" ] && [ "$small" != "$large" ] || continue
      r=$(ratio "$b" "$a")
      if awk -v r="$r" -v w="$worst" 'BEGIN { exit !(r > w) }'; then
        worst=$r
        worst_mode="$([ "$engine" = pg ] && echo PostgreSQL || echo SQLite) $(tool_name "$engine" "$tool"), $(mib "$a") → $(mib "$b") MiB"
      fi
    done
  done
  if [ -z "$hi" ]; then
    echo "| peak RSS, $(short_lines "$small") → $(short_lines "$large") lines, any N | flat, ≤ 16 MiB | not measured | - |"
    return
  fi
  local met=met
  [ "$(ok "$(mib "$hi")" 16.0)" = met ] || met="**not met**"
  [ "$(ok "$worst" 1.10)" = met ] || met="**not met**"
  echo "| peak RSS, $(short_lines "$small") → $(short_lines "$large") lines, any N | flat, ≤ 16 MiB | $(mib "$lo")–$(mib "$hi") MiB; largest growth $worst × ($worst_mode) | $met |"
}

# The chart: µs per row against lines (UTF-8 files), one line per tool.
plot_data=$work/plot.dat
: >"$plot_data"
{
  printf '# lines'
  for series in sqlite/rowfeed sqlite/shell sqlite/import pg/rowfeed pg/psql pg/copy \
                $(for t in "${all_every_tools[@]}"; do printf 'sqlite/%s pg/%s ' "$t" "$t"; done); do
    printf ' %s' "$series"
  done
  printf '\n'
  for n in $sizes; do
    printf '%s' "$n"
    for series in sqlite/rowfeed sqlite/shell sqlite/import pg/rowfeed pg/psql pg/copy \
                  $(for t in "${all_every_tools[@]}"; do printf 'sqlite/%s pg/%s ' "$t" "$t"; done); do
      wall=$(median "${series%/*}/$n/${series#*/}" 2)
      if [ -n "$wall" ]; then printf ' %s' "$(awk -v w="$wall" -v n="$n" 'BEGIN { print 1e6 * w / n }')"; else printf ' NaN'; fi
    done
    printf '\n'
  done
} >"$plot_data"
every_plot=
column=8
for t in "${all_every_tools[@]}"; do
  every_plot+=", \"\" using 1:$column with linespoints lw 1 pt 6 title \"SQLite: rowfeed --commit-every=${t#every}\" noenhanced"
  every_plot+=", \"\" using 1:$((column + 1)) with linespoints lw 1 pt 6 dt 2 title \"PostgreSQL: rowfeed --commit-every=${t#every}\" noenhanced"
  column=$((column + 2))
done
gnuplot <<EOF
set terminal svg size 900,820 dynamic enhanced font "sans,12" background "white"
set output "$chart"
set title "Time per row against file size (median of the runs)"
set xlabel "lines in the file"
set ylabel "µs per row (log scale)"
set logscale xy
set format x "10^{%L}"
set grid xtics ytics mytics
set key outside below center maxrows 7
set xrange [*:*]
plot "$plot_data" using 1:2 with linespoints lw 2 pt 7 title "SQLite: rowfeed", \
     "" using 1:3 with linespoints lw 2 pt 5 title "SQLite: sqlite3 shell, same statements", \
     "" using 1:4 with linespoints lw 2 pt 9 title "SQLite: sqlite3 .import", \
     "" using 1:5 with linespoints lw 2 pt 7 dt 2 title "PostgreSQL: rowfeed", \
     "" using 1:6 with linespoints lw 2 pt 5 dt 2 title "PostgreSQL: psql -f, same statements", \
     "" using 1:7 with linespoints lw 2 pt 9 dt 2 title "PostgreSQL: psql \\\\copy" noenhanced$every_plot
EOF

elapsed=$(( $(date +%s) - started_at ))
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
fs_type=$(df -T "$work" | awk 'NR == 2 { print $2 }')
fs_device=$(df -T "$work" | awk 'NR == 2 { print $1 }')
generated=$work/generated.md
{
  echo "<!-- run-bench.sh: begin (everything down to the end mark is rewritten by bench/run-bench.sh) -->"
  echo
  echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC') with \`$command_line\` (took $((elapsed / 60)) min $((elapsed % 60)) s),"
  echo "rowfeed built from commit \`${built_commit%% *}\`${built_commit#"${built_commit%% *}"}, Release build."
  echo
  echo "## Machine"
  echo
  echo "| | |"
  echo "|---|---|"
  echo "| CPU | $(lscpu | awk -F: '/^Model name/ { gsub(/^ +/, "", $2); print $2; exit }'), $(nproc) CPUs ($(lscpu | awk -F: '/^Hypervisor vendor/ { gsub(/^ +/, "", $2); print "virtual machine, " $2; exit }')) |"
  echo "| memory | $(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) |"
  echo "| system | $(. /etc/os-release && echo "$PRETTY_NAME"), kernel $(uname -r) |"
  echo "| disk | $fs_type on $fs_device (working folder under /tmp) |"
  echo "| load average | $load_before at the start, $load_after at the end (other work on the machine shows here) |"
  echo "| compiler | $(g++ --version | head -1) |"
  echo "| SQLite | $(sqlite3 --version | awk '{ print $1 }') (the library rowfeed links and the shell's) |"
  if [ "$pg_status" = running ]; then
    echo "| PostgreSQL | server $pg_version on 127.0.0.1 (TCP), synchronous_commit=$pg_sync, fsync=$pg_fsync; client $("$psql" --version) |"
  else
    echo "| PostgreSQL | not measured: ${pg_reason:-the test server did not start} |"
  fi
  echo
  echo "## Method"
  echo
  echo "Files from \`gen_csv\` for the eight columns of \`bench/schema.sh\`: EMPNO NUMBER(10),"
  echo "ENAME VARCHAR2(40) (one name in eight with an apostrophe), DEPTCD CHAR(3), CODE VARCHAR2(6)"
  echo "(a code with leading zeros, \`004217\`), SAL NUMBER(9,2), COMM NUMBER(7,2) (empty in one line"
  echo "of four), MGR NUMBER(10) (empty in one of eight), HIREDATE DATE (\`2003-11-25 14:07:59\`,"
  echo "empty in one of sixteen); PostgreSQL's columns are numeric(p,s), varchar, char and date."
  echo "An empty field is NULL for rowfeed and \`\\copy\`; \`.import\` stores it as ''. The dates"
  echo "are written in the form SQLite's date functions read, so that \`.import\` stores the text"
  echo "rowfeed's \`to_date\` gives. After the runs the tables are compared: on SQLite every tool's"
  echo "table of the last run by \`quote()\` of each value ('' taken as NULL), on PostgreSQL each"
  echo "tool's first table by the text of its rows; the load stops at a difference."
  [ "$sjis_lines" -gt 0 ] && echo "The Shift_JIS file has Japanese names in CP932 and CR LF."
  echo
  echo "Every timed run starts on an empty table: SQLite a fresh copy of the same empty WAL"
  echo "database, PostgreSQL \`TRUNCATE\` and \`CHECKPOINT\` before it. The tools of one file"
  echo "alternate run after run (order reversed every other run); times are whole processes, wall"
  echo "clock, the median of the runs; peak RSS is the process's own (\`wait4\`), for PostgreSQL the"
  echo "client's. \"spread\" is (slowest − fastest) / median."
  echo
  echo "- sqlite3 shell: the statements of rowfeed's log of an untimed run, one per line, each in"
  echo "  autocommit, after \`.timeout 5000\`, \`PRAGMA journal_mode=WAL\`, \`synchronous=NORMAL\`,"
  echo "  \`foreign_keys=ON\` (rowfeed's session) and \`.load\` of rowfeed's own \`to_date\`"
  echo "  (src/extension/rowfeed_functions.cpp), so that both run the same SQL at the same cost."
  echo "- \`sqlite3 .import --csv\`: the same file into the same table, in the shell's one transaction."
  echo "- psql: \`psql -X -q -v ON_ERROR_STOP=1 -f\` of the same statements (checked byte for byte"
  echo "  against the PostgreSQL run's own log), and \`\\copy bench from FILE with (format csv)\`,"
  echo "  over the same TCP connection settings as rowfeed. Shift_JIS: rowfeed with \`--encoding=CP932\`,"
  echo "  the shell and psql with the statements in UTF-8 (what rowfeed sends), \`\\copy\` with \`encoding 'SJIS'\`."
  if [ "$pg_perrow_max" -gt 0 ]; then
    echo "- PostgreSQL's per-row modes (rowfeed N = 1, \`psql -f\`) run only for files up to"
    echo "  $pg_perrow_max lines (\`BENCH_PG_PERROW_MAX\`): every row is a commit that waits for its"
    echo "  WAL flush, about 20 minutes a tool for a million lines."
  else
    echo "- PostgreSQL's per-row modes (rowfeed N = 1, \`psql -f\`) are not run"
    echo "  (\`BENCH_PG_PERROW_MAX=0\`; the goals name none): every row is a commit that waits for"
    echo "  its WAL flush, about 20 minutes a tool for a million lines."
  fi
  if [ -n "$trigger_every" ]; then
    echo "- A table with a trigger: \`bench_trg\`, the same columns with a row-level BEFORE INSERT"
    echo "  trigger in PL/pgSQL (it fills DEPTCD when it is NULL, which it never is here, and returns"
    echo "  NEW): rowfeed \`--commit-every=$trigger_every\` and \`\\copy\` into it."
  fi
  echo "- \`rowfeed --check\` on PostgreSQL (files up to $check_max lines, \`BENCH_CHECK_MAX\`): the"
  echo "  same file, every statement under a savepoint, rolled back; its peer in the goals is the"
  echo "  \`--commit-every=1000\` load.${check_runs:+ At most $check_runs runs of it a file (\`BENCH_CHECK_RUNS\`).}"
  echo
  echo "## Goals"
  echo
  echo "The goal table of the bound execution work: each ratio is rowfeed's median time over the"
  echo "peer's, at each file of 100 k lines and more (the peer's time in the tables below)."
  echo "\"Flat\" is at most 10 % more peak RSS for the largest file than for the smallest."
  echo
  echo "| goal | wanted | measured | |"
  echo "|---|---|---|---|"
  goal_list goal_row
  goal_rss
  echo
  echo "| goal | lines | rowfeed: median s (runs, spread) | peer: median s (runs, spread) | ratio |"
  echo "|---|---:|---:|---:|---:|"
  goal_list goal_detail
  echo
  echo "## SQLite"
  echo
  engine_table sqlite rowfeed shell import
  echo
  if [ "$pg_status" = running ]; then
    echo "## PostgreSQL"
    echo
    engine_table pg rowfeed psql copy "trg${trigger_every:-1000}" trgcopy check
    echo
  fi
  echo "## --commit-every: transactions of N statements"
  echo
  echo "The same load with \`--commit-every=N\`: the same statements (each run's log is checked"
  echo "byte for byte against the autocommit run's), committed every N records; on PostgreSQL"
  echo "pipelined, one sync per batch. The ratios are this row's time over the peer's."
  echo
  every_table sqlite shell import
  echo
  if [ "$pg_status" = running ]; then
    every_table pg psql copy
    echo
  fi
  echo "## Targets"
  echo
  echo "| target | wanted | measured | |"
  echo "|---|---|---|---|"
  target_rows
  echo
  echo "## Time per row"
  echo
  echo "![time per row against lines](benchmarks-time-per-row.svg)"
  echo
  echo "## Micro-benchmarks: the per-record path without the database"
  echo
  echo "\`build-bench/bench/micro_bench\` (Google Benchmark): \`long:0\` is a 5-field line of 54 bytes,"
  echo "\`long:1\` a 70-field line of about 9,000 bytes. \`BM_LogWriteKeptOpen\` and the \`BM_Sqlite*\`"
  echo "rows are for scale only. The program keeps the log open and writes each entry with one"
  echo "\`write\`, as \`BM_AppendLogEntry\` measures."
  echo
  echo '```'
  grep -v '^\*\*\*' "$work/micro.txt" | sed -e 's/[[:space:]]*$//'
  echo '```'
  echo
  echo "<!-- run-bench.sh: end -->"
} >"$generated"

# The generated part replaces the one between the marks; what is around it is kept.
if [ -f "$report" ] && grep -q '^<!-- run-bench.sh: begin' "$report"; then
  awk -v generated="$generated" '
    /^<!-- run-bench.sh: begin/ { while ((getline line < generated) > 0) print line; skip = 1; next }
    /^<!-- run-bench.sh: end/ { skip = 0; next }
    !skip { print }' "$report" >"$report.tmp"
  mv "$report.tmp" "$report"
else
  { echo "# Benchmarks"; echo; cat "$generated"; } >"$report"
fi
say "done in $((elapsed / 60)) min $((elapsed % 60)) s: $report, $chart"

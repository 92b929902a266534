#!/usr/bin/env bash
# The speed goals, each a ratio of two tools measured side by side in one run, with PASS or
# MISS; run by `BENCH_GOALS=1 bench/run-bench.sh` (or on its own). Writes the table to standard
# output and into docs/benchmarks.md between its own marks.
#
# Shapes: the 1-, 8- and 30-column tables (bench/schema.sh's eight columns; one: its key; 30:
# the key and its seven other columns four times over, then ENAME again), each at every size of
# GOALS_LINES; the mecab-ipadic dictionary (13 columns, EUC-JP) when the package is installed,
# and the same dictionary in CP932 (iconv from EUC-JP-MS; the lines CP932 cannot hold dropped).
#   SQLite: rowfeed --commit-every=1000 / sqlite3 .import, and / bound_limit (one prepared
#   INSERT, its values bound, one transaction); --check / that load; 1 % bad records (a
#   repeated key) with --max-errors / the clean load (8 columns).
#   PostgreSQL: rowfeed N = 1000 and N = 10000 / psql \copy; into a table with a row trigger,
#   N = 1000 / \copy into it; --check / the N = 1000 load (8 columns); the EUC-JP dictionary,
#   N = 1000 / \copy ... encoding 'EUC_JP', and / the same file in UTF-8; the CP932 dictionary /
#   the same lines in UTF-8.
#   Peak RSS of rowfeed (the wait4 figure): SQLite --commit-every=1000, --check, 1 % bad; PostgreSQL
#   N = 1000, N = 10000, --check (8 columns), at every size of GOALS_LINES and GOALS_RSS_LINES;
#   flat means the largest file's figure is at most 1.1x the smallest's, in every mode.
#   With two sizes or more in GOALS_LINES, docs/benchmarks-time-per-row.svg is drawn anew.
# Every run starts on an empty table; the tools alternate, the order reversed every other run,
# all shapes in one round per run; the figures are medians of the whole processes' wall time.
#
# Settings (environment), with their defaults: ROWFEED_BUILD_DIR (build-bench), GOALS_LINES
# ("100000"; "100000 1000000" adds the 1 M shapes), GOALS_RUNS (3), GOALS_BASELINE (empty:
# another rowfeed binary, run beside every rowfeed measurement, for a before/after table),
# GOALS_RSS_LINES ("10000 100000 1000000": sizes measured once each in the RSS modes only;
# add 5000000 for the 5 M figure, about two minutes more), GOALS_KEEP=1 keeps the working folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/schema.sh
. "$top/bench/schema.sh"
build=${ROWFEED_BUILD_DIR:-$top/build-bench}
sizes=${GOALS_LINES:-100000}
runs=${GOALS_RUNS:-3}
rss_sizes=${GOALS_RSS_LINES-10000 100000 1000000}
# The RSS sizes the goal runs do not already cover, measured once.
rss_only=$(for n in $rss_sizes; do case " $sizes " in *" $n "*) ;; *) echo "$n" ;; esac; done)
# shellcheck disable=SC2086  # word lists
all_sizes=$(printf '%s\n' $sizes $rss_sizes | sort -n -u)
chart=$top/docs/benchmarks-time-per-row.svg
baseline=${GOALS_BASELINE:-}
report=$top/docs/benchmarks.md
started_at=$(date +%s)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
ipadic=/usr/share/mecab/dic/ipadic

say() { printf '== %s\n' "$*" >&2; }
die() { printf 'goals: %s\n' "$*" >&2; exit 1; }

say "building (Release) in $build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DROWFEED_BENCH=ON -DROWFEED_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target rowfeed gen_csv run_timed bound_limit >/dev/null
rowfeed=$build/rowfeed
run_timed=$build/bench/run_timed
bound_limit=$build/bench/bound_limit
built_commit=$(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)

work=$(mktemp -d /tmp/rowfeed-goals.XXXXXX)
results=$work/results.txt
: >"$results"
pg_env=$work/pg.env
cleanup() {
  [ -f "$pg_env" ] && bash "$top/scripts/pg-test-server.sh" stop "$pg_env" >/dev/null 2>&1
  if [ "${GOALS_KEEP:-0}" = 1 ]; then echo "working folder kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# ---- files and tables -----------------------------------------------------------------------

# The 30 columns: the key, the other seven four times (suffixes _1 .. _4), ENAME again (_5).
other_names=(ENAME DEPTCD CODE SAL COMM MGR HIREDATE)
# shellcheck disable=SC2034  # the type lists are read through a nameref
other_sqlite=("VARCHAR2(40)" "CHAR(3)" "VARCHAR2(6)" "NUMBER(9,2)" "NUMBER(7,2)" "NUMBER(10)" DATE)
# shellcheck disable=SC2034
other_pg=("varchar(40)" "char(3)" "varchar(6)" "numeric(9,2)" "numeric(7,2)" "numeric(10)" date)
wide_columns() {
  local -n types=$1
  local out="" k i
  for k in 1 2 3 4; do
    for i in 0 1 2 3 4 5 6; do out+=", ${other_names[$i]}_$k ${types[$i]}"; done
  done
  echo "$out, ENAME_5 ${types[0]}"
}
sqlite_schema() {
  case $1 in
    1) echo "CREATE TABLE BENCH1(EMPNO NUMBER(10) PRIMARY KEY);" ;;
    8) bench_sqlite_schema BENCH8 ;;
    30) echo "CREATE TABLE BENCH30(EMPNO NUMBER(10) PRIMARY KEY$(wide_columns other_sqlite));" ;;
  esac
}
pg_schema() {
  case $1 in
    1) echo "CREATE TABLE bench1(empno numeric(10) PRIMARY KEY);" ;;
    8) bench_pg_schema bench8 ;;
    30) echo "CREATE TABLE bench30(empno numeric(10) PRIMARY KEY$(wide_columns other_pg));" ;;
  esac
}
mecab_columns="surface varchar(100), lid numeric(5), rid numeric(5), cost numeric(6),
  pos1 varchar(20), pos2 varchar(20), pos3 varchar(20), pos4 varchar(20), ctype varchar(20),
  cform varchar(20), base varchar(100), reading varchar(100), pron varchar(100)"

say "generating files"
for n in $all_sizes; do
  "$build/bench/gen_csv" "$n" "$work/8-$n.csv"
  # 1 % bad: every hundredth line repeats the first line's key.
  awk -F, -v OFS=, 'NR % 100 == 0 { $1 = 1 } 1' "$work/8-$n.csv" >"$work/bad-$n.csv"
done
for n in $sizes; do
  cut -d, -f1 "$work/8-$n.csv" >"$work/1-$n.csv"
  awk -F, -v OFS=, '{ o = $1; for (k = 0; k < 4; ++k) for (i = 2; i <= 8; ++i) o = o "," $i; print o "," $2 }' \
    "$work/8-$n.csv" >"$work/30-$n.csv"
done
mecab=
if ls "$ipadic"/*.csv >/dev/null 2>&1; then
  cat "$ipadic"/*.csv >"$work/mecab-eucjp.csv"
  iconv -f EUC-JP -t UTF-8 "$work/mecab-eucjp.csv" >"$work/mecab-utf8.csv"
  mecab=$(wc -l <"$work/mecab-eucjp.csv")
  # CP932: a line is kept when it comes back from CP932 unchanged (iconv -c drops what CP932
  # cannot hold, which changes the line).
  iconv -c -f EUC-JP-MS -t CP932 "$work/mecab-eucjp.csv" >"$work/cp932-all.csv" 2>/dev/null || true
  iconv -c -f CP932 -t EUC-JP-MS "$work/cp932-all.csv" >"$work/cp932-back.csv" 2>/dev/null || true
  [ "$(wc -l <"$work/cp932-all.csv")" = "$mecab" ] || die "CP932: iconv changed the line count"
  : >"$work/mecab-cp932.csv"
  cp932_dropped=$(awk -v all="$work/cp932-all.csv" -v back="$work/cp932-back.csv" -v out="$work/mecab-cp932.csv" '
    { getline a < all; getline b < back; if (b == $0) print a > out; else ++dropped }
    END { print dropped + 0 }' "$work/mecab-eucjp.csv")
  cp932=$(wc -l <"$work/mecab-cp932.csv")
  iconv -f CP932 -t UTF-8 "$work/mecab-cp932.csv" >"$work/mecab-cp932-utf8.csv"
  say "CP932 dictionary: $cp932 lines, $cp932_dropped dropped (not in CP932)"
else
  say "mecab-ipadic is not installed (Debian: mecab-ipadic): no EUC-JP goal"
fi

for shape in 1 8 30; do sqlite3 "$work/empty-$shape.db" "$(sqlite_schema "$shape") PRAGMA journal_mode=WAL;" >/dev/null; done

# ---- the runs -------------------------------------------------------------------------------

# A load that rejects records ends with status 2.
timed() {
  local label=$1 status=0
  shift
  "$run_timed" "$results" "$label" "$@" >/dev/null 2>"$work/last.err" || status=$?
  case $status/$label in 0/* | 2/*/bad/*) ;; *) cat "$work/last.err" >&2; die "$label failed ($status)" ;; esac
}
order() {
  if [ $(($1 % 2)) -eq 1 ]; then printf '%s\n' "${@:2}"; else printf '%s\n' "${@:2}" | tac; fi
}
# The rowfeed binaries: "new", and "base" when a baseline is given.
builds=(new)
[ -n "$baseline" ] && builds+=(base)
binary_of() { if [ "$1" = base ]; then echo "$baseline"; else echo "$rowfeed"; fi; }

# One SQLite measurement: TOOL (every1000, import, limit, check, bad) on SHAPE/LINES.
sqlite_one() {
  local label=$1 tool=$2 shape=$3 n=$4 bin=$5 dir=$work/s csv=$work/$3-$4.csv
  rm -rf "$dir" && mkdir "$dir" && cp "$work/empty-$shape.db" "$dir/rowfeed.db"
  case $tool in
    every1000) (cd "$dir" && timed "$label" "$bin" --commit-every=1000 "" "" "BENCH$shape" all "$csv") ;;
    check) (cd "$dir" && timed "$label" "$bin" --check "" "" "BENCH$shape" all "$csv") ;;
    bad) (cd "$dir" && timed "$label" "$bin" --commit-every=1000 --max-errors="$n" "" "" "BENCH$shape" all "$work/bad-$n.csv") ;;
    import) (cd "$dir" && timed "$label" sqlite3 -cmd "PRAGMA synchronous=NORMAL" rowfeed.db ".import --csv $csv BENCH$shape") ;;
    limit) timed "$label" "$bound_limit" "$dir/rowfeed.db" "BENCH$shape" "$csv" ;;
  esac
  local want=$n
  case $tool in check) want=0 ;; bad) want=$((n - n / 100)) ;; esac
  [ "$(sqlite3 "$dir/rowfeed.db" "SELECT count(*) FROM BENCH$shape")" = "$want" ] || die "$label: wrong row count"
}

pg_status=unavailable
bash "$top/scripts/pg-test-server.sh" start "$pg_env" >/dev/null || true
if grep -q '^PGTEST_STATUS=running' "$pg_env" 2>/dev/null; then
  pg_status=running
  eval "$(bash "$top/scripts/pg-test-server.sh" env "$pg_env")"
  export PGHOST PGPORT PGUSER PGPASSWORD PGDATABASE
  pg_super_password=$(grep -m1 '^PGTEST_SUPERPASSWORD=' "$pg_env" | cut -d= -f2- | tr -d "'")
  pg_bin=$(grep -m1 '^PGTEST_BIN=' "$pg_env" | cut -d= -f2- | tr -d "'")
  psql=$pg_bin/psql
  [ -x "$psql" ] || psql=$(command -v psql)
  pg_service="host=$PGHOST port=$PGPORT dbname=$PGDATABASE user=$PGUSER"
  psql_args=(-X -q -v ON_ERROR_STOP=1)
  for shape in 1 8 30; do "$psql" "${psql_args[@]}" -c "$(pg_schema "$shape")"; done
  "$psql" "${psql_args[@]}" -c "CREATE TABLE mecab($mecab_columns)"
  "$psql" "${psql_args[@]}" <<'SQL'
CREATE TABLE bench_trg (LIKE bench8 INCLUDING ALL);
CREATE FUNCTION bench_fill() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.deptcd IS NULL THEN NEW.deptcd := 'ZZZ'; END IF;
  RETURN NEW;
END $$;
CREATE TRIGGER bench_fill BEFORE INSERT ON bench_trg FOR EACH ROW EXECUTE FUNCTION bench_fill();
SQL
else
  say "PostgreSQL not measured: the test server did not start"
fi

pg_reset() {
  "$psql" "${psql_args[@]}" -c "TRUNCATE bench1, bench8, bench30, bench_trg, mecab"
  PGUSER=postgres PGPASSWORD=$pg_super_password "$psql" "${psql_args[@]}" -d postgres -c "CHECKPOINT"
}
# One PostgreSQL measurement: TOOL (every1000, every10000, copy, trg1000, trgcopy, check,
# eucjp, utf8, eucjpcopy) on SHAPE/LINES.
pg_one() {
  local label=$1 tool=$2 shape=$3 n=$4 bin=$5 dir=$work/p csv=$work/$3-$4.csv table=bench$3 want=$4
  rm -rf "$dir" && mkdir "$dir"
  pg_reset
  case $tool in
    every*) (cd "$dir" && timed "$label" "$bin" "--commit-every=${tool#every}" "" "" "$pg_service" "BENCH$shape" all "$csv") ;;
    copy) timed "$label" "$psql" "${psql_args[@]}" -c "\\copy $table from '$csv' with (format csv)" ;;
    trg1000) table=bench_trg
      (cd "$dir" && timed "$label" "$bin" --commit-every=1000 "" "" "$pg_service" BENCH_TRG all "$csv") ;;
    trgcopy) table=bench_trg
      timed "$label" "$psql" "${psql_args[@]}" -c "\\copy bench_trg from '$csv' with (format csv)" ;;
    check) want=0
      (cd "$dir" && timed "$label" "$bin" --check "" "" "$pg_service" "BENCH$shape" all "$csv") ;;
    eucjp) table=mecab
      (cd "$dir" && timed "$label" "$bin" --encoding=EUC-JP --commit-every=1000 "" "" "$pg_service" MECAB all "$work/mecab-eucjp.csv") ;;
    utf8) table=mecab
      (cd "$dir" && timed "$label" "$bin" --encoding=UTF-8 --commit-every=1000 "" "" "$pg_service" MECAB all "$work/mecab-utf8.csv") ;;
    eucjpcopy) table=mecab
      timed "$label" "$psql" "${psql_args[@]}" -c "\\copy mecab from '$work/mecab-eucjp.csv' with (format csv, encoding 'EUC_JP')" ;;
    cp932) table=mecab
      (cd "$dir" && timed "$label" "$bin" --encoding=CP932 --commit-every=1000 "" "" "$pg_service" MECAB all "$work/mecab-cp932.csv") ;;
    cp932utf8) table=mecab
      (cd "$dir" && timed "$label" "$bin" --encoding=UTF-8 --commit-every=1000 "" "" "$pg_service" MECAB all "$work/mecab-cp932-utf8.csv") ;;
  esac
  [ "$("$psql" -X -tA -c "SELECT count(*) FROM $table")" = "$want" ] || die "$label: wrong row count"
}

# Every case of a run: ENGINE SHAPE LINES TOOL; rowfeed's tools once per build.
cases=$work/cases.txt
: >"$cases"
add_case() {
  local b
  case $4 in
    import | limit | copy | trgcopy | eucjpcopy) echo "$1 $2 $3 $4 new" >>"$cases" ;;
    *) for b in "${builds[@]}"; do echo "$1 $2 $3 $4 $b" >>"$cases"; done ;;
  esac
}
for n in $sizes; do
  for shape in 1 8 30; do
    for tool in every1000 import limit; do add_case sqlite "$shape" "$n" "$tool"; done
  done
  add_case sqlite 8 "$n" check
  add_case sqlite 8 "$n" bad
  if [ "$pg_status" = running ]; then
    for shape in 1 8 30; do
      for tool in every1000 every10000 copy; do add_case pg "$shape" "$n" "$tool"; done
    done
    for tool in trg1000 trgcopy check; do add_case pg 8 "$n" "$tool"; done
  fi
done
if [ "$pg_status" = running ] && [ -n "$mecab" ]; then
  for tool in eucjp utf8 eucjpcopy; do add_case pg mecab "$mecab" "$tool"; done
  for tool in cp932 cp932utf8; do add_case pg cp932 "$cp932" "$tool"; done
fi
# The RSS-only sizes, run once (in the first run): "once" marks them.
for n in $rss_only; do
  for tool in every1000 check bad; do echo "sqlite 8 $n $tool new once" >>"$cases"; done
  if [ "$pg_status" = running ]; then
    for tool in every1000 every10000 check; do echo "pg 8 $n $tool new once" >>"$cases"; done
  fi
done

total=$(wc -l <"$cases")
for run in $(seq 1 "$runs"); do
  i=0
  while read -r engine shape n tool b once; do
    i=$((i + 1))
    [ -n "$once" ] && [ "$run" -gt 1 ] && continue
    say "run $run of $runs, $i of $total: $engine $shape columns, $n lines, $tool ($b)"
    label="$engine/$shape/$n/$tool/$b/$run"
    if [ "$engine" = sqlite ]; then
      sqlite_one "$label" "$tool" "$shape" "$n" "$(binary_of "$b")"
    else
      pg_one "$label" "$tool" "$shape" "$n" "$(binary_of "$b")"
    fi
  done < <(mapfile -t all <"$cases" && order "$run" "${all[@]}")
done

# ---- the report -----------------------------------------------------------------------------

median() {
  awk -v prefix="$1/" 'index($1, prefix) == 1 { print $2 }' "$results" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) { print ""; exit }
           if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b > 0) printf "%.2f", a / b; else print "-" }'; }
verdict() { awk -v r="$1" -v w="$2" 'BEGIN { if (r == "-") print "-"; else print (r <= w) ? "PASS" : "**MISS**" }'; }
short() { awk -v n="$1" 'BEGIN { if (n >= 1000000) printf "%g M", n / 1e6; else printf "%.0f k", n / 1e3 }'; }
# goal TEXT WANTED ENGINE SHAPE LINES TOOL PEER [BUILD]
goal() {
  local a b r
  local peer_build=${8:-new} columns=$4
  case $7 in import | limit | copy | trgcopy | eucjpcopy) peer_build=new ;; esac
  [ "$4" = mecab ] && columns="13, EUC-JP"
  [ "$4" = cp932 ] && columns="13, CP932"
  a=$(median "$3/$4/$5/$6/${8:-new}")
  b=$(median "$3/$4/$5/$7/$peer_build")
  [ -n "$a" ] && [ -n "$b" ] || return 0
  r=$(ratio "$a" "$b")
  printf '| %s | %s | %s | %.3f s / %.3f s | %s | ≤ %s | %s |\n' "$1" "$columns" "$(short "$5")" "$a" "$b" "$6 / $7" "$2" "$r $(verdict "$r" "$2")"
}
goal_rows() {
  local n shape
  for n in $sizes; do
    for shape in 1 8 30; do
      goal "SQLite, N = 1000 / \`.import\`" 0.8 sqlite "$shape" "$n" every1000 import "$@"
      goal "SQLite, N = 1000 / bound-insert limit" 1.2 sqlite "$shape" "$n" every1000 limit "$@"
    done
    goal "SQLite \`--check\` / the load" 1.2 sqlite 8 "$n" check every1000 "$@"
    goal "SQLite, 1 % bad, \`--max-errors\` / the clean load" 1.5 sqlite 8 "$n" bad every1000 "$@"
    for shape in 1 8 30; do
      goal "PostgreSQL, N = 1000 / \`\\copy\`" 1.3 pg "$shape" "$n" every1000 copy "$@"
      goal "PostgreSQL, N = 10000 / \`\\copy\`" 1.1 pg "$shape" "$n" every10000 copy "$@"
    done
    goal "PostgreSQL, row trigger, N = 1000 / \`\\copy\` into it" 2.5 pg 8 "$n" trg1000 trgcopy "$@"
    goal "PostgreSQL \`--check\` / the N = 1000 load" 1.3 pg 8 "$n" check every1000 "$@"
  done
  if [ -n "$mecab" ]; then
    goal "PostgreSQL, EUC-JP dictionary, N = 1000 / \`\\copy … encoding 'EUC_JP'\`" 1.3 pg mecab "$mecab" eucjp eucjpcopy "$@"
    goal "PostgreSQL, EUC-JP dictionary / the same file in UTF-8" 1.2 pg mecab "$mecab" eucjp utf8 "$@"
    goal "PostgreSQL, CP932 dictionary / the same lines in UTF-8" 1.2 pg cp932 "$cp932" cp932 cp932utf8 "$@"
  fi
}
table_head() {
  echo "| goal | columns | lines | medians | tools | wanted | ratio |"
  echo "|---|---:|---:|---:|---|---:|---|"
}
# Peak RSS (KiB) of one rowfeed mode at one size: the largest of its runs.
peak_rss() { awk -v prefix="$1/" 'index($1, prefix) == 1 && $5 > m { m = $5 } END { if (m) print m }' "$results"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
rss_modes=("sqlite every1000 SQLite, N = 1000" "sqlite check SQLite \`--check\`"
           "sqlite bad SQLite, 1 % bad, \`--max-errors\`" "pg every1000 PostgreSQL, N = 1000"
           "pg every10000 PostgreSQL, N = 10000" "pg check PostgreSQL \`--check\`")
rss_table() {
  local mode engine tool name n k lo hi top row verdict growth
  printf '| peak RSS of rowfeed, 8 columns |'
  for n in $all_sizes; do printf ' %s |' "$(short "$n")"; done
  echo " growth | wanted | |"
  printf '|---|'
  for n in $all_sizes; do printf -- '---:|'; done
  echo "---:|---|---|"
  for mode in "${rss_modes[@]}"; do
    read -r engine tool name <<<"$mode"
    row="| $name |" lo="" hi="" top=0
    for n in $all_sizes; do
      k=$(peak_rss "$engine/8/$n/$tool/new")
      if [ -z "$k" ]; then row+=" - |"; continue; fi
      row+=" $(mib "$k") MiB |"
      [ -z "$lo" ] && lo=$k
      hi=$k
      [ "$k" -gt "$top" ] && top=$k
    done
    [ -n "$lo" ] || continue
    growth=$(ratio "$hi" "$lo")
    verdict=$(awk -v g="$growth" -v h="$top" 'BEGIN { print (g <= 1.10 && h <= 16384) ? "PASS" : "**MISS**" }')
    echo "$row ${growth}× | flat (≤ 1.1×), ≤ 16 MiB | $verdict |"
  done
}
# The chart: µs per row against lines (medians; the new build), when there are two sizes.
draw_chart() {
  local series=(
    "sqlite/8/every1000|SQLite: rowfeed N = 1000, 8 columns|lw 2 pt 7"
    "sqlite/1/every1000|SQLite: rowfeed N = 1000, 1 column|lw 1 pt 6"
    "sqlite/30/every1000|SQLite: rowfeed N = 1000, 30 columns|lw 1 pt 4"
    "sqlite/8/import|SQLite: sqlite3 .import, 8 columns|lw 2 pt 9"
    "sqlite/8/limit|SQLite: bound-insert limit, 8 columns|lw 2 pt 5"
    "sqlite/8/check|SQLite: rowfeed --check, 8 columns|lw 1 pt 12"
    "sqlite/8/bad|SQLite: rowfeed, 1 % bad, 8 columns|lw 1 pt 14"
    "pg/8/every1000|PostgreSQL: rowfeed N = 1000, 8 columns|lw 2 pt 7 dt 2"
    "pg/8/every10000|PostgreSQL: rowfeed N = 10000, 8 columns|lw 2 pt 11 dt 2"
    "pg/1/every10000|PostgreSQL: rowfeed N = 10000, 1 column|lw 1 pt 6 dt 2"
    "pg/30/every10000|PostgreSQL: rowfeed N = 10000, 30 columns|lw 1 pt 4 dt 2"
    "pg/8/copy|PostgreSQL: psql \\\\copy, 8 columns|lw 2 pt 9 dt 2"
    "pg/8/trg1000|PostgreSQL: rowfeed N = 1000, row trigger|lw 1 pt 10 dt 2"
    "pg/8/check|PostgreSQL: rowfeed --check, 8 columns|lw 1 pt 12 dt 2")
  local data=$work/plot.dat plot="" column=2 s key n wall rest
  for n in $sizes; do
    printf '%s' "$n"
    for s in "${series[@]}"; do
      key=${s%%|*}
      wall=$(median "${key%/*}/$n/${key##*/}/new")
      if [ -n "$wall" ]; then printf ' %s' "$(awk -v w="$wall" -v n="$n" 'BEGIN { print 1e6 * w / n }')"; else printf ' NaN'; fi
    done
    printf '\n'
  done >"$data"
  for s in "${series[@]}"; do
    rest=${s#*|}
    plot+="${plot:+, }\"\" using 1:$column with linespoints ${rest#*|} title \"${rest%%|*}\" noenhanced"
    column=$((column + 1))
  done
  gnuplot <<GNUPLOT
set terminal svg size 900,860 dynamic enhanced font "sans,12" background "white"
set output "$chart"
set title "Time per row against file size (medians of $runs interleaved runs, commit $built_commit)"
set xlabel "lines in the file"
set ylabel "µs per row (log scale)"
set logscale xy
set format x "10^{%L}"
set grid xtics ytics mytics
set key outside below center maxrows 7
plot "$data" ${plot#\"\"}
GNUPLOT
}
elapsed=$(($(date +%s) - started_at))
generated=$work/goals.md
{
  echo "<!-- goals.sh: begin (down to the end mark rewritten by bench/goals.sh) -->"
  echo
  echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC'), \`BENCH_GOALS=1 bench/run-bench.sh\` with GOALS_LINES=\"$sizes\","
  echo "GOALS_RUNS=$runs (took $((elapsed / 60)) min $((elapsed % 60)) s), rowfeed from commit \`$built_commit\`; load average"
  echo "$load_before at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end, $(nproc) CPUs (other builds ran beside it)."
  echo "Medians of $runs interleaved runs of whole processes; \"tools\": the measured tool / its peer."
  [ -n "$mecab" ] && echo "The EUC-JP file: mecab-ipadic's dictionary sources, $mecab lines of 13 fields;
the CP932 file: the same converted (\`iconv -f EUC-JP-MS -t CP932\`), $cp932 lines ($cp932_dropped dropped:
not in CP932)."
  echo
  table_head
  goal_rows
  if [ -n "$baseline" ]; then
    echo
    echo "The same goals with the baseline rowfeed (\`$baseline\`), measured in the same runs:"
    echo
    table_head
    goal_rows base
  fi
  echo
  echo "Peak RSS (the largest of the runs; sizes outside GOALS_LINES run once):"
  echo
  rss_table
  echo
  echo "<!-- goals.sh: end -->"
} >"$generated"
cat "$generated"
if [ "$(echo "$sizes" | wc -w)" -ge 2 ] && command -v gnuplot >/dev/null; then draw_chart; say "chart: $chart"; fi
if [ -f "$report" ] && grep -q '^<!-- goals.sh: begin' "$report"; then
  awk -v generated="$generated" '
    /^<!-- goals.sh: begin/ { while ((getline line < generated) > 0) print line; skip = 1; next }
    /^<!-- goals.sh: end/ { skip = 0; next }
    !skip { print }' "$report" >"$report.tmp"
  mv "$report.tmp" "$report"
else
  { echo; echo "## Goals of the speed work"; echo; cat "$generated"; } >>"$report"
fi
say "done in $((elapsed / 60)) min $((elapsed % 60)) s: $report"

#!/usr/bin/env bash
# Per-row durability on SQLite: the sqlite3 shell runs the same autocommit INSERTs in WAL mode
# with synchronous=NORMAL (a commit writes the WAL, no fsync) and with synchronous=FULL (every
# commit waits for an fsync of the WAL), side by side, alternating; medians of wall time.
#
#   bench/sqlite-sync.sh [ROWS] [RUNS]     (defaults 5000 and 5)
#
# Run it in a folder on the disk in question (TMPDIR); tmpfs makes an fsync free.
set -euo pipefail
rows=${1:-5000}
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((i = 1; i <= rows; i++)); do
  printf "INSERT INTO T (ID, V, D) VALUES (%d, 'value %d', '2024-01-02');\n" "$i" "$i"
done >"$work/inserts.sql"
sqlite3 "$work/empty.db" "PRAGMA journal_mode=WAL; CREATE TABLE T (ID NUMBER, V VARCHAR2(20), D DATE);" >/dev/null

run_one() {  # mode -> seconds
  cp "$work/empty.db" "$work/t.db"
  local start end
  start=$(date +%s.%N)
  { printf '.timeout 5000\nPRAGMA journal_mode=WAL;\nPRAGMA synchronous=%s;\n' "$1"
    cat "$work/inserts.sql"; } | sqlite3 "$work/t.db" >/dev/null
  end=$(date +%s.%N)
  [ "$(sqlite3 "$work/t.db" 'select count(*) from T')" = "$rows" ] || { echo "wrong count" >&2; exit 1; }
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

: >"$work/NORMAL"; : >"$work/FULL"
for ((r = 0; r < runs; r++)); do
  if ((r % 2 == 0)); then order="NORMAL FULL"; else order="FULL NORMAL"; fi
  for mode in $order; do run_one "$mode" >>"$work/$mode"; done
done
fs=$(df -T "$work" | awk 'NR==2 {print $2 " on " $1}')
echo "$rows autocommit INSERTs, $runs runs each, sqlite3 $(sqlite3 --version | cut -d' ' -f1), $fs"
for mode in NORMAL FULL; do
  m=$(median <"$work/$mode")
  printf '%-7s median %.3f s  %.1f us/row\n' "$mode" "$m" "$(echo "$m * 1000000 / $rows" | bc -l)"
done

#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) and runs each one for a bounded time, all at once, on a
# scratch copy of its seed corpus. Usage: scripts/fuzz.sh [seconds-per-target, default 60]
# Fails when a target finds a crash; its input is kept under the build folder's artifacts/.
set -euo pipefail
seconds=${1:-60}
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ROWFEED_FUZZ_BUILD_DIR:-$top/build-fuzz}
cxx=${ROWFEED_FUZZ_CXX:-$(command -v clang++-14 || command -v clang++ || true)}
if [ -z "$cxx" ]; then
  echo "fuzz.sh: clang++ is needed (Debian: clang-14 libclang-rt-14-dev)" >&2
  exit 1
fi

cmake -S "$top/fuzz" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j "$(nproc)"

# Room for a line over the line buffer and for statements and queries over their buffers.
declare -A max_len=([fuzz_csv_path]=16384 [fuzz_command_line]=16384 [fuzz_to_date]=256 [fuzz_utf8]=4096)
targets=(fuzz_csv_path fuzz_command_line fuzz_to_date fuzz_utf8)

status=0
# Inputs that once failed run first, once each.
for t in "${targets[@]}"; do
  regressions=("$top"/fuzz/regressions/"$t"-*)
  [ -e "${regressions[0]}" ] || continue
  if "$build/$t" "${regressions[@]}" >"$build/$t-regressions.log" 2>&1; then
    echo "$t: ${#regressions[@]} regression inputs pass"
  else
    status=1
    echo "$t: a regression input FAILS"
    tail -n 40 "$build/$t-regressions.log"
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
declare -A pid
for t in "${targets[@]}"; do
  mkdir -p "$scratch/$t" "$build/artifacts/$t"
  # New inputs go to the scratch folder (first); the committed seeds are only read.
  "$build/$t" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -max_len="${max_len[$t]}" -artifact_prefix="$build/artifacts/$t/" \
    "$scratch/$t" "$top/fuzz/corpus/$t" >"$scratch/$t.log" 2>&1 &
  pid[$t]=$!
done

for t in "${targets[@]}"; do
  rc=0
  wait "${pid[$t]}" || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$t.log" | tail -n 1)
  if [ "$rc" -eq 0 ]; then
    echo "$t: ${runs:-?} executions in ${seconds} s, no crash"
  else
    status=1
    echo "$t: FAILED (exit status $rc) after ${runs:-?} executions; input in $build/artifacts/$t/"
    tail -n 40 "$scratch/$t.log"
  fi
done
exit "$status"

#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over the program's sources: every finding is an error.
#   scripts/tidy.sh [path...]    default: src/; tests/ and bench/ can be named as well
# Reads the compile commands of a Clang build folder (ROWFEED_TIDY_BUILD_DIR, default
# build-clang), configuring one when it has none: GCC's own warning options would be errors
# of their own to clang-tidy.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${ROWFEED_TIDY_BUILD_DIR:-$top/build-clang}
tidy=${CLANG_TIDY:-$(command -v clang-tidy-14 || command -v clang-tidy || true)}
cxx=$(command -v clang++-14 || command -v clang++ || true)
[ -n "$tidy" ] && [ -n "$cxx" ] ||
  { echo "tidy.sh: clang-tidy and clang++ are needed (scripts/install-deps.sh lint fuzz)" >&2; exit 2; }

if [ ! -f "$build/compile_commands.json" ]; then
  CC=${cxx/clang++/clang} CXX=$cxx cmake -S "$top" -B "$build" -DROWFEED_WERROR=ON >/dev/null
fi
# Only the files that the build compiles (the layering probes are meant not to).
mapfile -t files < <(git ls-files -- "${@:-src}" | grep -E '\.cpp$' |
  while read -r f; do grep -q "\"file\": \"[^\"]*/$f\"" "$build/compile_commands.json" && echo "$f"; done)
[ ${#files[@]} -gt 0 ] || { echo "tidy.sh: no compiled file under ${*:-src}" >&2; exit 2; }
status=0
# Findings go to standard output; standard error holds clang-tidy's counts, and its own
# failures, which the status reports.
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" "$tidy" -p "$build" --quiet >"$build/tidy.log" 2>"$build/tidy.err" ||
  status=$?
cat "$build/tidy.log"
if [ "$status" -ne 0 ]; then
  echo "tidy.sh: clang-tidy found problems in ${*:-src} (also in $build/tidy.log; clang-tidy's own messages in $build/tidy.err)" >&2
  exit 1
fi
echo "tidy.sh: ${#files[@]} files clean"

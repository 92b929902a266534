#!/usr/bin/env bash
# clang-format over every C++ file that git tracks, in the style of .clang-format.
#   scripts/format.sh [check]   lists the files that differ from the style, with the changes;
#                               exit status 1 when there is one (CI runs this)
#   scripts/format.sh fix       rewrites them in place
# Extra arguments after the mode name files or folders to limit it to.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
mode=${1:-check}
[ $# -eq 0 ] || shift
formatter=${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || true)}
[ -n "$formatter" ] || { echo "format.sh: clang-format is needed (scripts/install-deps.sh lint)" >&2; exit 2; }

mapfile -t files < <(git ls-files -- "${@:-.}" | grep -E '\.(cpp|h)$')
[ ${#files[@]} -gt 0 ] || exit 0
case $mode in
  fix)
    printf '%s\0' "${files[@]}" | xargs -0 -n 20 -P "$(nproc)" "$formatter" -i --style=file
    ;;
  check)
    bad=0
    for f in "${files[@]}"; do
      if ! out=$("$formatter" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" -); then
        bad=$((bad + 1))
        printf '%s\n' "$out"
      fi
    done
    if [ "$bad" -gt 0 ]; then
      echo "format.sh: $bad of ${#files[@]} files differ from .clang-format; scripts/format.sh fix rewrites them" >&2
      exit 1
    fi
    echo "format.sh: ${#files[@]} files in the style of .clang-format"
    ;;
  *)
    echo "usage: scripts/format.sh [check|fix] [path...]" >&2
    exit 2
    ;;
esac

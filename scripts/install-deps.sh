#!/usr/bin/env bash
# shellcheck disable=SC2034  # the set_* arrays are read through a nameref
# Installs from Debian's packages what the named sets need and this machine lacks; installs
# nothing when everything is present.
#
#   scripts/install-deps.sh [SET]...     SET: build run test fuzz lint; none given: all of them
#
#   build  compile rowfeed                      run   the example (scripts/run-example.sh)
#   test   the test suite (scripts/test.sh)     fuzz  the libFuzzer targets and the Clang build
#   lint   clang-format and clang-tidy (scripts/format.sh, scripts/tidy.sh)
#
# A new package goes into the one set that needs it, one line each.
set -euo pipefail

set_build=(
  cmake g++ make pkg-config
  libsqlite3-dev libpq-dev          # the two engines' client libraries
  libbsd-dev                        # readpassphrase(3): the password read without echo
)
set_run=(
  sqlite3                           # the example's schema and its rows
)
set_test=(
  sqlite3 postgresql postgresql-client  # the engines' own clients and a test server
  pgbouncer                         # the connection pooler the tests load through
  libgtest-dev libgmock-dev
  libbenchmark-dev                  # micro-benchmarks (built with the tests so they cannot rot)
  locales                           # the Shift_JIS locale source for console tests
  man-db                            # the manual page test
  dpkg-dev file                     # the package test: cpack's dpkg-shlibdeps, and file(1) to find the ELF files
  lintian                           # the package test
)
set_fuzz=(
  clang-14 libclang-rt-14-dev       # libFuzzer; also the Clang build in CI
)
set_lint=(
  clang-format-14 clang-tidy-14
)

sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(build run test fuzz lint)
packages=()
for s in "${sets[@]}"; do
  case $s in
    build|run|test|fuzz|lint) ;;
    *) echo "install-deps.sh: unknown set '$s' (build, run, test, fuzz, lint)" >&2; exit 2 ;;
  esac
  declare -n list="set_$s"
  packages+=("${list[@]}")
  unset -n list
done

missing=()
for p in "${packages[@]}"; do
  case " ${missing[*]:-} " in *" $p "*) continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"

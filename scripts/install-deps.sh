#!/usr/bin/env bash
# Installs from Debian's packages whatever the build, the tests and the example need and
# this machine lacks. Installs nothing when everything is present.
set -euo pipefail

packages=(
  cmake g++ make pkg-config          # build
  libsqlite3-dev libpq-dev           # the two engines' client libraries
  libbsd-dev                         # readpassphrase(3): the password read without echo
  sqlite3 postgresql postgresql-client  # the engines' own clients and a test server
  pgbouncer                          # the connection pooler the tests load through
  libgtest-dev libgmock-dev          # tests
  libbenchmark-dev                   # micro-benchmarks (built with the tests so they cannot rot)
  locales                            # the Shift_JIS locale source for console tests
  man-db                             # the manual page test
  clang-14 libclang-rt-14-dev        # fuzz targets (libFuzzer)
)

missing=()
for p in "${packages[@]}"; do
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

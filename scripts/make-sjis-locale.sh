#!/usr/bin/env bash
# Compiles ja_JP.SJIS into a folder of its own (used through LOCPATH): no system change.
# A missing locale source only skips the Shift_JIS console tests, so this never fails.
set -u
dir=${1:?usage: make-sjis-locale.sh DIR}
mkdir -p "$dir"
[ -d "$dir/ja_JP.SJIS" ] && exit 0
localedef --no-warnings=ascii -i ja_JP -f SHIFT_JIS "$dir/ja_JP.SJIS" >/dev/null 2>&1 || true
[ -d "$dir/ja_JP.SJIS" ] || echo "note: could not compile ja_JP.SJIS; Shift_JIS console tests will skip"
exit 0

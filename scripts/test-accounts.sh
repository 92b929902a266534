#!/usr/bin/env bash
# Makes the local accounts the two-account tests run as, once, before the tests start (a CTest
# fixture), so that parallel test processes never call useradd at the same time: useradd
# refuses to run while another holds /etc/passwd's lock. A test binary run on its own calls
# this too; the flock below serialises such calls. Not root: nothing to do, the tests skip.
#
#   scripts/test-accounts.sh [NAME]...   default: every test account
set -euo pipefail
export PATH=/usr/sbin:/sbin:/usr/bin:/bin:$PATH
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(rowfeed-victim rowfeed-attacker rowfeed-other)
if [ "$(id -u)" -ne 0 ]; then
  echo "test-accounts.sh: not root, the two-account tests will be skipped"
  exit 0
fi
lockdir=/run/lock
[ -d "$lockdir" ] || lockdir=/tmp
exec 9>"$lockdir/rowfeed-test-accounts.lock"
flock 9
for name in "${names[@]}"; do
  getent passwd "$name" >/dev/null && continue
  # Another program may hold /etc/passwd's lock for a moment; useradd gives up at once.
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    if useradd --system --no-create-home --shell /usr/sbin/nologin "$name" 2>/dev/null; then
      break
    fi
    getent passwd "$name" >/dev/null && break
    [ "$attempt" -lt 10 ] || { echo "test-accounts.sh: cannot make $name" >&2; exit 1; }
    sleep 0.5
  done
done

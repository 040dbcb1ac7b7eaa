#!/bin/sh
# Creates the Wine prefix (slow, once), keeps its server running while the
# suite runs, and checks that the tool starts under it.
# Usage: wine-prefix.sh WINE_WRAPPER CASEGEN_EXE
set -eu
wrapper=$1
exe=$2
# shellcheck disable=SC1090
eval "$(grep '^export' "$wrapper")"
mkdir -p "$WINEPREFIX" "$TMPDIR"
# A persistent server first, so that each later start of the tool does not
# pay for a new one, and parallel starts do not race to start one (a client
# that loses that race can end silently with status 1). A server left by an
# earlier run, or still on its way out, is stopped and waited for first:
# while it runs, a new one refuses to start.
wineserver -k >/dev/null 2>&1 </dev/null || true
wineserver -w >/dev/null 2>&1 </dev/null || true
wineserver -p >/dev/null 2>&1 </dev/null
wineboot -i >/dev/null 2>&1 </dev/null || true
# Wine's client can end with status 1 and no word before the program starts
# (see the harness): that start is tried again, twice at most.
for attempt in 1 2 3; do
    status=0
    out=$(printf '0\n' | "$wrapper" "$exe" 2>&1) || status=$?
    [ "$status" -eq 1 ] && [ -z "$out" ] && [ "$attempt" -lt 3 ] || break
done
[ "$status" -eq 0 ] || { echo "casegen.exe failed under Wine (status $status): $out"; exit 1; }
[ -z "$out" ] || { echo "unexpected output from casegen.exe: $out"; exit 1; }
echo "Wine prefix ready: $WINEPREFIX"

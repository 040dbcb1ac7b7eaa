#!/bin/sh
# lintian finds no error or warning in the Debian package of a built tree.
# Usage: lintian-test.sh BUILD_DIR
set -eu
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# dash runs the EXIT trap on a signal only by way of exit.
trap 'exit 1' HUP INT TERM
# lintian leaves some of its temporary files behind in TMPDIR.
export TMPDIR="$scratch/tmp"
mkdir "$TMPDIR"
fail() { echo "FAIL: $*"; exit 1; }

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg") >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
deb=$(ls "$scratch"/pkg/casegen_*.deb)
status=0
lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges' "$scratch/lintian.log" || :
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings (status $status)"
echo "lintian: $(basename "$deb") clean"

#!/bin/sh
# Runs COMMAND when each PROGRAM is installed, found in PATH when the test
# runs; otherwise says which is not, and from which package, and exits 77,
# which the test's SKIP_RETURN_CODE makes a skip.
# Usage: needs.sh PROGRAM=PACKAGE... -- COMMAND [ARG]...
set -eu
found() {
    (
        IFS=:
        for dir in ${PATH:-/usr/bin:/bin}; do
            if [ -n "$dir" ] && [ -f "$dir/$1" ] && [ -x "$dir/$1" ]; then exit 0; fi
        done
        exit 1
    )
}
missing=
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    found "${1%%=*}" || missing="$missing${missing:+, }${1%%=*} (package ${1#*=})"
    shift
done
[ $# -gt 1 ] || { echo "usage: needs.sh PROGRAM=PACKAGE... -- COMMAND [ARG]..."; exit 2; }
shift
if [ -n "$missing" ]; then
    echo "skipped: not installed: $missing"
    exit 77
fi
exec "$@"

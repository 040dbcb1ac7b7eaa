#!/bin/sh
# mandoc's checker must find nothing in the man page, down to style. Its note
# that this machine's manual database lacks a page the page refers to is
# about the machine, not the page. Usage: man-lint-test.sh MANDOC PAGE
set -eu
status=0
out=$("$1" -Tlint "$2" 2>&1) || status=$?
out=$(printf '%s\n' "$out" | grep -v '^mandoc: outdated mandoc.db lacks' || true)
[ "$status" -eq 0 ] && [ -z "$out" ] || { echo "$out"; echo "mandoc -Tlint: status $status"; exit 1; }
echo "mandoc -Tlint: clean"

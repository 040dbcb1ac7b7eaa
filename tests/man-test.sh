#!/bin/sh
# The man page must render without a single warning.
set -eu
out=$(groff -mandoc -ww -z "$1" 2>&1)
[ -z "$out" ] || { echo "$out"; exit 1; }
echo "man page renders cleanly"

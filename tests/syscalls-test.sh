#!/bin/sh
# Each written file costs three system calls, openat, write and close, and
# nothing else: no dup, no status query, no seek; with standard input a pipe
# and a regular file alike. Calls on standard input (its reads, the checks
# that it was not truncated, the C library's giving back of unread input at
# exit) may come between them; the few a run makes before its first file
# (listing the directory for a regular-file input) are not counted.
# Usage: syscalls-test.sh CASEGEN
set -eu
tool=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
printf '3\n10 20\n30\n' >"$scratch/input"

want=
for f in .1.in .1.out .2.in .2.out .3.in .3.out; do
    want="${want}openat AT_FDCWD write 1 close 1 "
done
want="${want}exit_group 0 "

for source in pipe file; do
    rm -f .[0-9]*
    if [ "$source" = pipe ]; then
        cat "$scratch/input" | strace -o trace "$tool"
    else
        strace -o trace "$tool" <"$scratch/input"
    fi
    got=$(sed -n '/^openat(AT_FDCWD, "\.1\.in"/,$p' trace | grep -v -e '^[a-z_0-9]*(0,' -e '^+++' |
        sed 's/^\([a-z_0-9]*\)(\([^,)]*\).*/\1 \2/' | tr '\n' ' ')
    if [ "$got" != "$want" ]; then
        echo "input from a $source: system calls from the first file on:"
        sed -n '/^openat(AT_FDCWD, "\.1\.in"/,$p' trace
        exit 1
    fi
    names=$(grep -o '^openat(AT_FDCWD, "\.[0-9][^"]*"' trace | sed 's/.*"\(.*\)"/\1/' | tr '\n' ' ')
    [ "$names" = ".1.in .1.out .2.in .2.out .3.in .3.out " ] || { echo "files opened: $names"; exit 1; }
    echo "input from a $source: 3 system calls per file: openat, write, close"
done

#!/bin/sh
# Each new file costs three system calls, openat, write and close, and
# nothing else: no dup, no status query, no seek; with standard input a pipe
# and a regular file alike. Calls on standard input (its reads, the checks
# that it was not truncated, the C library's giving back of unread input at
# exit) may come between them; the few a run makes before its first file
# are not counted. A rewritten file costs at most six (a failed exclusive
# create, an open, a status query, the write, a cut to the new length, the
# close), and a run that rewrote files makes them durable with one syncfs;
# a run that only created files makes no such call. No run lists the
# directory, however many old case files it holds.
# Usage: syscalls-test.sh CASEGEN
set -eu
tool=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# dash runs the EXIT trap on a signal only by way of exit.
trap 'exit 1' HUP INT TERM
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

# calls_per_file TRACE: the most system calls any one case file took, from
# its first openat to its close, calls on standard input left out.
calls_per_file() {
    grep -v -e '^[a-z_0-9]*(0,' -e '^+++' "$1" | awk '
        /^openat\(AT_FDCWD, "\.[0-9]/ { if (!open) { open = 1; n = 0 } }
        open { n++ }
        open && /^close\(1\)/ { if (n > most) most = n; open = 0 }
        END { print most + 0 }'
}
syncs() { grep -c -E '^(syncfs|fsync|fdatasync|sync)\(' "$1" || true; }

[ "$(syncs trace)" = 0 ] || { echo "a run that only created files made them durable:"; cat trace; exit 1; }
# Old case files of higher numbers, which the run must not look at.
i=100
while [ $i -lt 2100 ]; do : >".$i.in"; i=$((i + 1)); done
printf '3\n1 2\n300\n' >"$scratch/shorter"
strace -o trace "$tool" <"$scratch/shorter"
most=$(calls_per_file trace)
[ "$most" -le 6 ] || { echo "a rewritten file took $most system calls:"; cat trace; exit 1; }
[ "$(syncs trace)" = 1 ] && grep -q '^syncfs(' trace ||
    { echo "a run that rewrote files did not make them durable with one syncfs:"; cat trace; exit 1; }
! grep -q '^getdents' trace || { echo "the run listed the directory:"; cat trace; exit 1; }
[ "$(cat .1.in)" = 1 ] && [ "$(cat .3.in)" = 300 ] || { echo "rewritten files hold the wrong bytes"; exit 1; }
echo "rewritten: at most $most system calls per file, one syncfs a run, no listing among 2000 old case files"

#!/bin/sh
# What a case file costs in system calls, as the tool promises it: a new
# file exactly three, its exclusive create, one write and the close of the
# descriptor the create returned (whatever its number), and nothing else:
# no dup, no status query, no seek; with standard input a pipe and a regular
# file alike. Calls on standard input (its reads, the checks that it was not
# truncated, the C library's giving back of unread input at exit) may come
# between them; the few a run makes before its first file are not counted.
# A rewritten file costs at most $rewritten_budget, counted from the end of
# the file before, and a run that rewrote files makes them durable with one
# syncfs; a run that only created files makes no such call. No run lists
# the directory, however many old case files it holds.
# Usage: syscalls-test.sh CASEGEN [README]
# With README, the budgets must be the ones its table of figures states.
set -eu

# The most system calls a rewritten file may take: today a failed exclusive
# create, an open, a status query (the check against standard input), the
# write, a cut to the new length and the close. The README's "system calls
# per rewritten file" row states the same number.
rewritten_budget=6
# A new file: the create, the write, the close.
new_budget=3

tool=$(realpath "$1")
readme=${2:-}
if [ -n "$readme" ]; then
    for row in "new file:$new_budget" "rewritten file:$rewritten_budget"; do
        stated=$(sed -n "s/^| system calls per ${row%%:*} |.*| at most \([0-9]*\) |\$/\1/p" "$readme")
        [ "$stated" = "${row#*:}" ] ||
            { echo "$readme states at most '$stated' system calls per ${row%%:*}, this test ${row#*:}"; exit 1; }
    done
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# dash runs the EXIT trap on a signal only by way of exit.
trap 'exit 1' HUP INT TERM
cd "$scratch"
printf '3\n10 20\n30\n' >"$scratch/input"

# calls TRACE: the calls from the first case file's first open on, those on
# standard input left out, one a line: a case file's open as "open NAME
# FLAGS FD" (FD empty when it failed), any other call as "NAME FIRST-ARGUMENT".
calls() {
    sed -n '/^openat(AT_FDCWD, "\.[0-9]/,$p' "$1" | grep -v -e '^[a-z_0-9]*(0,' -e '^+++' -e '^---' |
        sed -e 's/^openat(AT_FDCWD, "\(\.[0-9][^"]*\)", \([^,)]*\).*) *= \([0-9]*\).*/open \1 \2 \3/' \
            -e 't' -e 's/^\([a-z_0-9]*\)(\([^,)]*\).*/\1 \2/'
}

# new_files TRACE: checks that every case file was created, written once and
# closed, with nothing else in between, and that the run then ended.
new_files() {
    calls "$1" | awk '
        function bad(why) { print why ": " $0 >"/dev/stderr"; failed = 1; exit 1 }
        step == 0 && $1 == "exit_group" { ended = 1; exit 0 }
        step == 0 {
            if ($1 != "open" || $3 !~ /O_CREAT/ || $3 !~ /O_EXCL/ || $4 == "")
                bad("not an exclusive create of a case file")
            name = $2; fd = $4; created = created name " "; step = 1; next
        }
        step == 1 { if ($1 != "write" || $2 != fd) bad("not one write to " name " (descriptor " fd ")"); step = 2; next }
        step == 2 { if ($1 != "close" || $2 != fd) bad("not the close of " name " (descriptor " fd ")"); step = 0; next }
        END {
            if (failed) exit 1
            if (!ended) { print "the run went on after its last case file"; exit 1 }
            print created
        }'
}

for source in pipe file; do
    rm -f .[0-9]*
    if [ "$source" = pipe ]; then
        cat "$scratch/input" | strace -o trace "$tool"
    else
        strace -o trace "$tool" <"$scratch/input"
    fi
    if ! created=$(new_files trace) || [ "$created" != ".1.in .1.out .2.in .2.out .3.in .3.out " ]; then
        echo "input from a $source: $new_budget system calls a new file were promised; ${created:+files created: $created; }from the first file on:"
        sed -n '/^openat(AT_FDCWD, "\.[0-9]/,$p' trace
        exit 1
    fi
    echo "input from a $source: $new_budget system calls per new file: create, write, close"
done

# calls_per_file TRACE: the most system calls any one case file took, from
# the end of the file before (or the first file's first open) to its close,
# and the number of files closed; calls on standard input left out.
calls_per_file() {
    calls "$1" | awk '
        $1 == "open" && $4 != "" { fd = $4 }
        { n++ }
        fd != "" && $1 == "close" && $2 == fd { if (n > most) most = n; n = 0; fd = ""; files++ }
        END { print most + 0, files + 0 }'
}
syncs() { grep -c -E '^(syncfs|fsync|fdatasync|sync)\(' "$1" || true; }

[ "$(syncs trace)" = 0 ] || { echo "a run that only created files made them durable:"; cat trace; exit 1; }
# Old case files of higher numbers, which the run must not look at.
i=100
while [ $i -lt 2100 ]; do : >".$i.in"; i=$((i + 1)); done
printf '3\n1 2\n300\n' >"$scratch/shorter"
strace -o trace "$tool" <"$scratch/shorter"
set -- $(calls_per_file trace)
[ "$2" = 6 ] || { echo "$2 case files closed, not 6:"; cat trace; exit 1; }
[ "$1" -le "$rewritten_budget" ] ||
    { echo "a rewritten file took $1 system calls, more than $rewritten_budget:"; cat trace; exit 1; }
[ "$(syncs trace)" = 1 ] && grep -q '^syncfs(' trace ||
    { echo "a run that rewrote files did not make them durable with one syncfs:"; cat trace; exit 1; }
! grep -q '^getdents' trace || { echo "the run listed the directory:"; cat trace; exit 1; }
[ "$(cat .1.in)" = 1 ] && [ "$(cat .3.in)" = 300 ] || { echo "rewritten files hold the wrong bytes"; exit 1; }
echo "rewritten: at most $1 system calls per file (budget $rewritten_budget), one syncfs a run, no listing among 2000 old case files"

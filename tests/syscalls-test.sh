#!/bin/sh
# What a case file costs in system calls, as the tool promises it: a new
# file exactly three, its exclusive create, one write and the close of the
# descriptor the create returned (whatever its number), and nothing else:
# no dup, no status query, no seek; with standard input a pipe and a regular
# file alike. Calls on standard input (its reads, the checks that it was not
# truncated, the C library's giving back of unread input at exit) may come
# between them; the few a run makes before its first file are not counted.
# A rewritten file costs at most $rewritten_budget calls, the durability's
# included, one that holds its new line already $unchanged_budget with nothing
# written or synced, and a run $run_budget more at most: one query of each file system
# and, on ext4, one fsync at its end; no run uses syncfs or sync, and none
# lists the directory, however many old case files it holds. The rewrites
# are checked on the scratch directory's file system and on tmpfs
# (/dev/shm), whose files need no sync at all. The budgets are read from
# BUDGETS (tests/syscall-budgets), which says what each one counts.
# Usage: syscalls-test.sh CASEGEN BUDGETS
set -eu

tool=$(realpath "$1")
budgets=$2
# budget NAME: the number on NAME's line of the budgets file.
budget() {
    value=$(awk -v name="$1" '$1 == name && !/^#/ { print $2 }' "$budgets")
    case $value in
    '' | *[!0-9]*) echo "$budgets: no single budget '$1' (a line '$1 NUMBER')" >&2; exit 1 ;;
    esac
    echo "$value"
}
new_budget=$(budget new)
rewritten_budget=$(budget rewritten)
reopened_budget=$(budget reopened)
unchanged_budget=$(budget unchanged)
run_budget=$(budget run)
grown_batch=$(budget grown-batch)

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

# opened TRACE: how many case files were opened, each counted once.
opened() {
    calls "$1" | awk '$1 == "open" && $4 != "" { seen[$2] = 1 } END { print length(seen) }'
}

# reopened TRACE: how many case files were opened twice: read, then opened
# again for writing.
reopened() {
    calls "$1" | awk '$1 == "open" && $4 != "" { n[$2]++ } END { c = 0; for (f in n) if (n[f] > 1) c++; print c }'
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
    total=$(calls trace | grep -c -v '^exit_group' || true)
    [ "$total" -le $((6 * new_budget)) ] || {
        echo "input from a $source: 6 new files took $total system calls, more than $new_budget each:"
        sed -n '/^openat(AT_FDCWD, "\.[0-9]/,$p' trace
        exit 1
    }
    echo "input from a $source: $new_budget system calls per new file: create, write, close"
done

syncs() { grep -c -E '^(syncfs|sync|fsync|fdatasync)\(' "$1" || true; }
[ "$(syncs trace)" = 0 ] || { echo "a run that only created files made them durable:"; cat trace; exit 1; }

# commits GROWN: the fsyncs of GROWN files that grow, on ext4.
commits() { echo $((($1 + grown_batch - 1) / grown_batch)); }

# durable KIND TRACE FILES GROWN SHRUNK: whether the run made its FILES
# rewritten files, GROWN of them longer and SHRUNK shorter, durable as
# casegen(1) says for the file system KIND: nothing on tmpfs; on ext4 the wait for
# each file's write-out, one fsync at the end and the grown files' commits;
# elsewhere an fdatasync of each file, and one more of each that grew (its
# size, before its line) or shrank (its line, before the cut).
durable() {
    waits=$(grep -c '^sync_file_range(.*WAIT_AFTER' "$2" || true)
    case $1 in
    tmpfs | ramfs) [ "$(syncs "$2")" = 0 ] && [ "$waits" = 0 ] ;;
    ext2/ext3)
        fsyncs=$((1 + $(commits "$4")))
        [ "$(grep -c '^fsync(' "$2")" = $fsyncs ] && [ "$(syncs "$2")" = $fsyncs ] && [ "$waits" = "$3" ]
        ;;
    *) [ "$(grep -c '^fdatasync(' "$2")" = $(($3 + $4 + $5)) ] ;;
    esac
}

# rewrite DIR: a run over old case files in DIR, among 2000 old case files
# of higher numbers that the run must not look at; checks its calls.
rewrite() {
    cd "$1"
    rm -f .[0-9]*
    "$tool" <"$scratch/input"
    i=100
    while [ $i -lt 2100 ]; do : >".$i.in"; i=$((i + 1)); done
    strace -o "$scratch/trace" "$tool" <"$scratch/shorter"
    kind=$(stat -f -c %T .)
    [ "$(cat .1.in)" = 1 ] && [ "$(cat .3.in)" = 300 ] || { echo "$kind: rewritten files hold the wrong bytes"; exit 1; }
    files=$(opened "$scratch/trace")
    [ "$files" = 6 ] || { echo "$kind: $files case files opened, not 6:"; cat "$scratch/trace"; exit 1; }
    # .3.in and .3.out grow, .1.in, .2.in and .2.out shrink.
    # The first input file and the first answer file are read before they
    # are opened for writing.
    grown=2 shrunk=3 extra=$((2 * reopened_budget))
    [ "$kind" != ext2/ext3 ] || extra=$((extra + $(commits $grown)))
    total=$(calls "$scratch/trace" | grep -c -v '^exit_group' || true)
    [ "$total" -le $((files * rewritten_budget + run_budget + extra)) ] || {
        echo "$kind: $files rewritten files took $total system calls, more than $rewritten_budget each, $run_budget a run and $extra for the first two and commits:"
        cat "$scratch/trace"
        exit 1
    }
    ! grep -q -E '^(syncfs|sync)\(' "$scratch/trace" ||
        { echo "$kind: the run waited for the whole file system:"; cat "$scratch/trace"; exit 1; }
    ! grep -q '^getdents' "$scratch/trace" || { echo "$kind: the run listed the directory:"; cat "$scratch/trace"; exit 1; }
    durable "$kind" "$scratch/trace" "$files" $grown $shrunk ||
        { echo "$kind: the rewritten files were not made durable as casegen(1) says:"; cat "$scratch/trace"; exit 1; }
    again=$(reopened "$scratch/trace")
    [ "$again" = 2 ] || { echo "$kind: $again rewritten files read before they were opened for writing, not the first two:"; cat "$scratch/trace"; exit 1; }
    echo "$kind: $files rewritten files, $total system calls (at most $rewritten_budget each and $run_budget a run), no listing among 2000 old case files, the first two read first"
    # The same values again: every file holds its new line already.
    strace -o "$scratch/trace" "$tool" <"$scratch/shorter"
    files=$(opened "$scratch/trace")
    total=$(calls "$scratch/trace" | grep -c -v '^exit_group' || true)
    changes=$(calls "$scratch/trace" | grep -c -E '^(write|pwrite64|ftruncate|fcntl|sync_file_range|fsync|fdatasync|utimensat) ' || true)
    # An open for writing that succeeds is a change to a program that
    # watches the directory, even with nothing written.
    writable=$(calls "$scratch/trace" | grep -c -E '^open [^ ]* [^ ]*(O_WRONLY|O_RDWR)[^ ]* [0-9]+$' || true)
    # The first file's failed exclusive create is the one failed open allowed.
    [ "$files" = 6 ] && [ "$total" -le $((files * unchanged_budget + 1)) ] && [ "$changes" = 0 ] && [ "$writable" = 0 ] || {
        echo "$kind: 6 files that hold their new lines took $total system calls ($files opened, $writable for writing, $changes writes, cuts or syncs), more than $unchanged_budget each or any change:"
        cat "$scratch/trace"
        exit 1
    }
    echo "$kind: $files files that hold their new lines, $total system calls (at most $unchanged_budget each), none written or opened for writing"
    # New files between old ones say nothing of whether the old ones change:
    # only the first old input file and answer file are read first.
    rm -f .2.in .2.out
    strace -o "$scratch/trace" "$tool" <"$scratch/input"
    [ "$(cat .1.in)" = 10 ] && [ "$(cat .3.in)" = 30 ] || { echo "$kind: rewritten files hold the wrong bytes"; exit 1; }
    again=$(reopened "$scratch/trace")
    [ "$again" = 2 ] || { echo "$kind: old files among new ones: $again read before they were opened for writing, not the first two:"; cat "$scratch/trace"; exit 1; }
    echo "$kind: old files among new ones, the first two read before they were opened for writing"
    rm -f .[0-9]*
}
printf '3\n1 2\n300\n' >"$scratch/shorter"

# On ext4, many rewritten files: each one's descriptor is kept, its
# write-out started, then waited for, then closed, with at most 97 kept at
# once (32 grown files waiting for their commit, two batches of 32 and the
# last one waited for), and the one fsync at the end comes after every wait.
# A file that grows is extended and kept before its line is written; its
# line (pwrite64) only after the fsync of the newest such file, which
# commits every one's new size.
writeout() {
    cd "$1"
    rm -f .[0-9]*
    awk 'BEGIN { print 100; for (i = 1; i <= 100; i++) print i }' >"$scratch/many"
    awk 'BEGIN { print 100; for (i = 1; i <= 100; i++) print -i }' >"$scratch/many.changed"
    "$tool" <"$scratch/many"
    strace -o "$scratch/trace" "$tool" <"$scratch/many.changed"
    [ "$(cat .100.in)" = -100 ] && [ "$(cat .100.out)" = -49 ] || { echo "ext4: rewritten files hold the wrong bytes"; exit 1; }
    awk '
        function bad(why) { print "ext4: " why ": " $0 >"/dev/stderr"; failed = 1; exit 1 }
        { name = $0; sub(/\(.*/, "", name); fd = $0; sub(/^[^(]*\(/, "", fd); sub(/[,)].*/, "", fd) }
        name == "openat" { wrote = 0; next }
        name == "write" && fd == "1" { wrote = 1; next }
        name == "fcntl" && fd == "1" {
            if (!match($0, /= [0-9]+$/)) bad("no descriptor kept")
            kept_fd = substr($0, RSTART + 2); kept++; dups++
            if (wrote) state[kept_fd] = "kept"
            else { state[kept_fd] = "growing"; newest = kept_fd; grown++ }
            if (kept > 97) bad("more than 97 descriptors kept")
            next
        }
        name == "pwrite64" {
            if (state[fd] != "committed") bad("a grown file written before the commit of its size")
            state[fd] = "kept"; next
        }
        name == "fsync" && state[fd] == "growing" {
            if (fd != newest) bad("the commit of grown files by another than the newest")
            for (f in state) if (state[f] == "growing") state[f] = "committed"
            commits++; next
        }
        name == "sync_file_range" {
            if ($0 ~ /WAIT_AFTER/) {
                if (state[fd] != "started") bad("a wait for a write-out not started")
                state[fd] = "waited"
            } else {
                if (state[fd] != "kept") bad("a write-out started twice, or of no kept file")
                state[fd] = "started"
            }
            next
        }
        name == "fsync" {
            for (f in state) if (state[f] != "waited") bad("the fsync before every wait")
            if (state[fd] != "waited") bad("the fsync of no kept file")
            fsyncs++; next
        }
        name == "close" && (fd in state) {
            if (state[fd] != "waited") bad("a kept file closed before its wait")
            delete state[fd]; kept--; next
        }
        END {
            if (failed) exit 1
            if (dups != 200 || kept != 0 || fsyncs != 1 || grown == 0 || commits != int((grown + 31) / 32)) {
                print "ext4: " dups " descriptors kept of 200 files, " kept " left open, " fsyncs " fsyncs, " grown " grown, " commits " commits"
                exit 1
            }
        }' "$scratch/trace" || { cat "$scratch/trace"; exit 1; }
    echo "ext4: 200 rewritten files, each kept, its write-out started, waited for and closed, 97 kept at most, one fsync after every wait, each grown file written after its size's commit"
    rm -f .[0-9]*
}
mkdir "$scratch/here"
rewrite "$scratch/here"
[ "$(stat -f -c %T "$scratch/here")" != ext2/ext3 ] || writeout "$scratch/here"
if [ -d /dev/shm ] && [ "$(stat -f -c %T /dev/shm)" = tmpfs ] && [ "$(stat -f -c %T "$scratch")" != tmpfs ]; then
    shm=$(mktemp -d /dev/shm/casegen-syscalls.XXXXXX)
    trap 'rm -rf "$scratch" "$shm"' EXIT
    rewrite "$shm"
fi

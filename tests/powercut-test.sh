#!/usr/bin/env bash
# Power-cut replay: what a re-run of casegen leaves on ext4 and XFS when the
# power fails at any moment of it.
#
# Each file system lies on a loop device over a FUSE file (logdisk, built
# here from the C files in tests/powercut/) that logs every write and cache
# flush the loop device sends to its "disk", in order. For each kind of run
# (case files that grow, shrink, keep their length, or are created) the old
# values are written and made durable (unmount), the image is copied as the
# base, then casegen runs with the new values. The log is replayed onto
# copies of the base, cut at every flush, just before and after it, at
# points evenly spaced, and with random subsets of the unflushed writes
# dropped (a disk may lose any of them); each copy is mounted (so the
# journal is recovered) and every case file read.
#
# A reader takes a file's first integer: it must be the file's old value,
# its new one, or there is none (empty, missing, only NULs). From the moment
# casegen exited 0 on, every rewritten file must hold exactly its new line;
# files it created are as durable as a shell redirection leaves them (their
# classes are shown, not judged).
#
# Usage: tests/powercut-test.sh CASEGEN [CASES]
# Exit status: 0 pass; 1 a fault found, or the test could not do its work;
# 2 skipped, after a line "SKIP: <reason>" (not root, no /dev/fuse, no free
# loop device, no mkfs.xfs, no fuse3 for pkg-config, no compiler, ...).
# Needs root. Works in a directory of its own under /var/tmp and puts back
# what it changes: its mounts, the loop devices it attached, its daemon.
set -euo pipefail

readonly skip_status=2
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 CASEGEN [CASES]" >&2
    exit 1
fi
tool=$(realpath "$1")
# 200 cases: one and a half to two and a half minutes on the machine it was
# written on (XFS flushes two or three times a rewritten file, and every
# flush is a cut point).
cases=${2:-200}
here=$(cd "$(dirname "$0")" && pwd)
# Replays run side by side, each on a loop device of its own.
parallel=6
# Cut points evenly spaced over a run's log; and twice this many that drop
# a random subset of the writes after their last flush (as many before
# flushes spread over the run, as many at evenly spaced points).
even_cuts=64
dropping_cuts=24
classes="new old empty missing nuls new+nuls old+nuls new-over-old other"

skipped=
skip() {
    echo "SKIP: $*"
    skipped=yes
    exit "$skip_status"
}

# check_can_run: skips, saying why, when this machine cannot run the test.
check_can_run() {
    local p fs
    [ "$(id -u)" = 0 ] || skip "not root (mounts, loop devices and FUSE need it)"
    [ -c /dev/fuse ] || skip "no /dev/fuse"
    for p in losetup mount umount mkfs.ext4 mkfs.xfs fusermount3 pkg-config cc; do
        command -v "$p" >/dev/null || skip "no $p"
    done
    pkg-config --exists fuse3 || skip "pkg-config knows no fuse3 (libfuse3-dev)"
    for fs in ext4 xfs; do
        grep -qw "$fs" /proc/filesystems || { command -v modprobe >/dev/null && modprobe "$fs"; } ||
            skip "the kernel has no $fs"
    done
    losetup -f >/dev/null 2>&1 || skip "no free loop device"
    [ -x "$tool" ] || { echo "FAIL: $tool is not a program"; exit 1; }
}
check_can_run

work=$(mktemp -d /var/tmp/casegen-powercut.XXXXXX)
daemon_pid=

# The mount points under the work directory, deepest first.
# shellcheck disable=SC2317 # called by the trap too
our_mounts() { awk -v top="$work/" 'index($5, top) == 1 { print $5 }' /proc/self/mountinfo | sort -r; }

# cleanup: the replays running let finish (each a second at most; they
# ignore the signals, so that none is stopped between attaching a loop
# device and noting it), their file systems unmounted, the loop devices
# this test attached detached (each checked to be still on a file of ours:
# the number may have gone to another user since), then the memory file
# system and the FUSE one unmounted, the daemon gone, the work directory
# removed.
# shellcheck disable=SC2317 # called by the trap
cleanup() {
    local status=$? m dev back
    set +e
    # Only a skip ends with its status; a command that failed with it
    # (set -e) is a failure.
    [ "$status" != "$skip_status" ] || [ -n "$skipped" ] || status=1
    trap - EXIT INT TERM HUP
    touch "$work/stop"
    for m in $(jobs -p); do
        [ "$m" = "$daemon_pid" ] || wait "$m"
    done
    for m in $(our_mounts); do
        [ "$m" = "$work/fuse" ] || [ "$m" = "$work/res" ] || umount "$m"
    done
    if [ -f "$work/loops" ]; then
        sort -u "$work/loops" | while read -r dev; do
            back=$(losetup -n -O BACK-FILE "$dev" 2>/dev/null)
            case $back in "$work"/*) losetup -d "$dev" ;; esac
        done
    fi
    # A detached loop device lets go of its file a moment later.
    for m in 1 2 3 4 5 6 7 8 9 10; do
        mountpoint -q "$work/res" || break
        umount "$work/res" 2>/dev/null || sleep 0.5
    done
    ! mountpoint -q "$work/fuse" || fusermount3 -u "$work/fuse"
    if [ -n "$daemon_pid" ]; then
        # It ends once unmounted; it ignores the signals, but not this one.
        sleep 0.5
        kill -KILL "$daemon_pid" 2>/dev/null
        wait "$daemon_pid" 2>/dev/null
    fi
    if [ -z "$(our_mounts)" ]; then
        rm -rf "$work"
    else
        echo "left mounted under $work: $(our_mounts)"
        [ "$status" != 0 ] || status=1
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
    echo "FAIL: $*"
    exit 1
}

# The replays' copies of the image, thousands of them, live in memory: not
# hundreds of gigabytes written to the disk below and discarded again.
mkdir "$work/res"
mount -t tmpfs -o size=3G,mode=0700 casegen-powercut "$work/res"

# The helper, built now from the tree's source, warning-clean: logdisk.c its
# command line, log.c the log's records, serve.c the FUSE disk, replay.c
# scan and apply, classify.c the case files' classes.
logdisk=$work/logdisk
logdisk_sources=(logdisk.c log.c serve.c replay.c classify.c)
# shellcheck disable=SC2046 # pkg-config's flags are words
cc -std=c11 -O2 -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Werror \
    $(pkg-config --cflags fuse3) "${logdisk_sources[@]/#/$here/powercut/}" -o "$logdisk" \
    $(pkg-config --libs fuse3) ||
    fail "could not build logdisk from tests/powercut/"

# attach FILE: a loop device on FILE, noted for cleanup; prints its name.
attach() {
    local dev
    dev=$(losetup -f --show "$1") || return 1
    echo "$dev" >>"$work/loops"
    echo "$dev"
}

# mount_fs FS DEVICE DIR. XFS refuses a second file system with the UUID
# of one mounted; the replays mount copies of one image side by side.
mount_fs() {
    if [ "$1" = xfs ]; then mount -t xfs -o nouuid "$2" "$3"; else mount -t "$1" "$2" "$3"; fi
}

log_size() { stat -c %s "$log"; }
flushes() { "$logdisk" scan "$log" 0 "$(log_size)" | grep -c '^flush' || :; }

# start_disk FS: a fresh FS image (1 GiB for ext4, so that mkfs.ext4 takes
# its defaults for a disk, not a floppy's; 512 MiB for XFS, above its least),
# served by logdisk, on a loop device, mounted at $work/fs. Checks that a
# sync's cache flush reaches the log: else the cuts would prove nothing.
start_disk() {
    local fs=$1 i before
    image=$work/$fs.img
    log=$work/$fs.log
    truncate -s "$([ "$fs" = ext4 ] && echo 1G || echo 512M)" "$image"
    if [ "$fs" = ext4 ]; then mkfs.ext4 -q -F "$image"; else mkfs.xfs -q -f "$image"; fi
    mkdir -p "$work/fuse" "$work/fs"
    # Deaf to the signals (libfuse keeps them ignored): a Ctrl-C must not
    # take the disk from under the mounted file system; cleanup unmounts it.
    (
        trap '' INT TERM HUP
        exec "$logdisk" serve "$image" "$log" "$work/fuse"
    ) &
    daemon_pid=$!
    for i in $(seq 50); do
        [ ! -e "$work/fuse/disk" ] || break
        [ "$i" != 50 ] || fail "logdisk did not serve $image"
        sleep 0.1
    done
    disk=$(attach "$work/fuse/disk")
    mount_fs "$fs" "$disk" "$work/fs"
    before=$(flushes)
    echo probe >"$work/fs/probe"
    sync -f "$work/fs/probe"
    [ "$(flushes)" -gt "$before" ] || fail "a sync on $fs sends logdisk no flush"
}

stop_disk() {
    umount "$work/fs"
    losetup -d "$disk"
    fusermount3 -u "$work/fuse"
    wait "$daemon_pid" || fail "logdisk ended with status $?"
    daemon_pid=
}

# Values. short: one digit and a sign at most; long: 19 digits, near the
# ends of the 64-bit range; same-length pairs: 19 digits either way, the
# halves too, of one sign for a case.
short_value() { echo $(($1 % 19 - 9)); }
long_value() {
    if (($1 % 2)); then echo $((9223372036854775806 - $1 * 104729)); else echo $((-9223372036854775807 + $1 * 104729)); fi
}
keep_old() { if (($1 % 2)); then echo $((3000000000000000000 + $1 * 7)); else echo $((-3000000000000000000 - $1 * 7)); fi; }
keep_new() { if (($1 % 2)); then echo $((5000000000000000000 + $1 * 13)); else echo $((-5000000000000000000 - $1 * 13)); fi; }
half() { echo $((($1 + 1) / 2)); }

# make_values KIND: $work/KIND.old and .new (casegen's input; no .old for
# create) and $work/KIND.expect, a line "NAME OLD NEW" per case file.
make_values() {
    local kind=$1 i old new
    echo "$cases" >"$work/$kind.new"
    [ "$kind" = create ] || echo "$cases" >"$work/$kind.old"
    : >"$work/$kind.expect"
    for ((i = 1; i <= cases; i++)); do
        case $kind in
        grow) old=$(short_value $i) new=$(long_value $i) ;;
        shrink) old=$(long_value $i) new=$(short_value $i) ;;
        keep) old=$(keep_old $i) new=$(keep_new $i) ;;
        create) old=- new=$(long_value $i) ;;
        esac
        echo "$new" >>"$work/$kind.new"
        if [ "$kind" = create ]; then
            printf '.%d.in - %s\n.%d.out - %s\n' $i "$new" $i "$(half "$new")"
        else
            echo "$old" >>"$work/$kind.old"
            printf '.%d.in %s %s\n.%d.out %s %s\n' $i "$old" "$new" $i "$(half "$old")" "$(half "$new")"
        fi
    done >>"$work/$kind.expect"
}

# record_run FS KIND: the old values written and on the disk (unmounted),
# the base image copied, then the new values' run, its log range noted:
# $work/FS-KIND.range holds the log's size when the run began, when
# casegen exited 0, and after the unmount.
record_run() {
    local fs=$1 kind=$2 start exited status=0
    mkdir "$work/fs/$kind"
    if [ "$kind" != create ]; then
        (cd "$work/fs/$kind" && "$tool" <"$work/$kind.old") || fail "$fs $kind: casegen on the old values: status $?"
    fi
    umount "$work/fs"
    cp --sparse=always "$image" "$work/$fs-$kind.base"
    start=$(log_size)
    mount_fs "$fs" "$disk" "$work/fs"
    (cd "$work/fs/$kind" && "$tool" <"$work/$kind.new") || status=$?
    exited=$(log_size)
    [ "$status" = 0 ] || fail "$fs $kind: casegen on the new values: status $status"
    umount "$work/fs"
    echo "$start $exited $(log_size)" >"$work/$fs-$kind.range"
    cp --sparse=always "$image" "$work/$fs-$kind.end"
    mount_fs "$fs" "$disk" "$work/fs"
}

# plan_cuts FS KIND: the cut points of a run, one a line "RECORDS SEED
# AFTER-EXIT LABEL": the first RECORDS records of the run's log applied,
# with SEED (not 0) a random half of the writes after its last flush
# dropped; AFTER-EXIT is 1 when casegen had exited 0 by then. Cuts that
# leave the same image (just before and just after a flush, or between two
# flushes with no write between) are replayed once, as the latest of them:
# on XFS, two flushes a rewritten file, that halves the replays.
plan_cuts() {
    local fs=$1 kind=$2 start exited end at_exit
    read -r start exited end <"$work/$fs-$kind.range"
    at_exit=$("$logdisk" scan "$log" "$start" "$exited" | sed -n 's/^records //p')
    "$logdisk" scan "$log" "$start" "$end" |
        awk -v x="$at_exit" -v even="$even_cuts" -v dropping="$dropping_cuts" -v stats="$work/res/$fs-$kind.stats" '
            /^flush/ { f[++nf] = $2 }
            /^records/ { n = $2 }
            # The records other than flushes among the first i.
            function writes(i,    k, c) {
                c = i
                for (k = 1; k <= nf && f[k] < i; k++) c--
                return c
            }
            function cut(i, seed, what,    key) {
                key = (seed ? i : writes(i)) SUBSEP seed
                if (!(key in at)) {
                    order[++m] = key
                    at[key] = i
                    drop[key] = seed
                    label[key] = what
                } else {
                    if (i > at[key]) at[key] = i
                    label[key] = label[key] "; " what
                }
            }
            END {
                cut(x, 0, "casegen exited 0")
                cut(n, 0, "the end, unmounted")
                for (k = 1; k <= nf; k++) {
                    cut(f[k], 0, "just before flush " k)
                    cut(f[k] + 1, 0, "just after flush " k)
                }
                for (k = 0; k <= even; k++)
                    cut(int(k * n / even), 0, "evenly spaced")
                # A disk may lose any write after the last flush it was sent.
                for (k = 1; k <= dropping && nf; k++) {
                    j = 1 + int((k - 1) * nf / dropping)
                    cut(f[j], 7919 * k + 1, "before flush " j ", unflushed writes dropped at random")
                }
                for (k = 1; k <= dropping; k++)
                    cut(int(k * n / (dropping + 1)), 104729 * k + 3, "unflushed writes dropped at random")
                printf "%d records, %d flushes, casegen exited 0 after record %d\n", n, nf, x >stats
                for (j = 1; j <= m; j++) {
                    i = at[order[j]]
                    printf "%d %d %d %d/%d records (%s)\n", i, drop[order[j]], (i >= x), i, n, label[order[j]]
                }
            }'
}

# replay_one FS KIND RECORDS SEED AFTER-EXIT LABEL: one cut point replayed
# on a copy of the base, mounted, its case files classified into
# $work/res/FS-KIND/RECORDS-SEED.
replay_one() {
    local fs=$1 kind=$2 records=$3 seed=$4 after=$5
    local label="$fs $kind, cut at $6"
    local id=$work/res/$fs-$kind/$records-$seed start dev status=0
    [ ! -e "$work/stop" ] || return 0
    read -r start _ <"$work/$fs-$kind.range"
    cp --sparse=always "$work/$fs-$kind.base" "$id.img"
    "$logdisk" apply "$log" "$start" "$records" "$seed" "$id.img" >/dev/null
    dev=$(attach "$id.img")
    mkdir "$id.mnt"
    if mount_fs "$fs" "$dev" "$id.mnt" 2>"$id.err"; then
        "$logdisk" classify "$id.mnt/$kind" "$work/$kind.expect" "$label" "$after" >"$id.out" || status=$?
        umount "$id.mnt"
        [ "$status" -le 1 ] || echo "FAIL $label: could not classify (status $status)" >>"$id.out"
    else
        echo "FAIL $label: the image does not mount: $(cat "$id.err")" >"$id.out"
    fi
    losetup -d "$dev"
    rm -f "$id.img"
    rmdir "$id.mnt"
}

# check_log FS KIND: the whole log of the run replayed on its base must
# give the image as the run left it: else some write went past the log, and
# the cuts would not show what a disk could hold.
check_log() {
    local fs=$1 kind=$2 start end
    read -r start _ end <"$work/$fs-$kind.range"
    cp --sparse=always "$work/$fs-$kind.base" "$work/$fs-$kind.check"
    "$logdisk" apply "$log" "$start" \
        "$("$logdisk" scan "$log" "$start" "$end" | sed -n 's/^records //p')" 0 "$work/$fs-$kind.check" >/dev/null
    cmp -s "$work/$fs-$kind.check" "$work/$fs-$kind.end" ||
        fail "$fs $kind: the base with the whole log applied is not the image the run left"
    rm -f "$work/$fs-$kind.check" "$work/$fs-$kind.end"
}

# replay FS KIND: every cut point of the run, $parallel at a time.
replay() {
    local fs=$1 kind=$2 cut records seed after label running=0 cuts
    check_log "$fs" "$kind"
    mkdir -p "$work/res/$fs-$kind"
    plan_cuts "$fs" "$kind" >"$work/res/$fs-$kind.plan"
    # Read whole: no file under $work/res stays open if a signal ends the
    # loop, so that cleanup can unmount it.
    mapfile -t cuts <"$work/res/$fs-$kind.plan"
    for cut in "${cuts[@]}"; do
        read -r records seed after label <<<"$cut"
        (
            trap '' INT TERM HUP
            replay_one "$fs" "$kind" "$records" "$seed" "$after" "$label"
        ) &
        running=$((running + 1))
        if [ "$running" -ge "$parallel" ]; then
            wait -n || :
            running=$((running - 1))
        fi
    done
    wait
}

# report FS KIND: the number of cut points and a count per class over all
# of them, then the failures (the first 20; how many in all).
report() {
    local fs=$1 kind=$2 outs cls counts fails out
    outs=("$work/res/$fs-$kind"/*.out)
    # A replay that stopped part-way left no .out.
    [ "${#outs[@]}" = "$(wc -l <"$work/res/$fs-$kind.plan")" ] ||
        fail "$fs $kind: $(wc -l <"$work/res/$fs-$kind.plan") cut points planned, ${#outs[@]} replayed"
    counts=$(cat "${outs[@]}" | awk '$1 == "class" { print $2 }' | sort | uniq -c)
    printf '%-5s %-7s %4d cut points, %d cases:' "$fs" "$kind" "${#outs[@]}" "$cases"
    for cls in $classes; do
        printf ' %s %d' "$cls" "$(awk -v c="$cls" '$2 == c { print $1 }' <<<"$counts" | grep . || echo 0)"
    done
    printf '\n%14s(%s)\n' '' "$(cat "$work/res/$fs-$kind.stats")"
    fails=$(cat "${outs[@]}" | grep -c '^FAIL' || :)
    if [ "$fails" -gt 0 ]; then
        # The failing cut points in the log's order; of the first ten, the
        # first three failing files each.
        grep -l '^FAIL' "${outs[@]}" | awk -F/ '{ print $NF, $0 }' | sort -n | cut -d' ' -f2 >"$work/bad"
        while read -r out; do awk '/^FAIL/ && ++n <= 3' "$out"; done < <(head -n 10 "$work/bad")
        echo "$fs $kind: $fails files fail, at $(wc -l <"$work/bad") cut points"
        failed=1
    fi
}

failed=0
began=$SECONDS
for kind in grow shrink keep create; do make_values "$kind"; done
for fs in ext4 xfs; do
    start_disk "$fs"
    for kind in grow shrink keep create; do record_run "$fs" "$kind"; done
    stop_disk
    for kind in grow shrink keep create; do
        replay "$fs" "$kind"
        report "$fs" "$kind"
        rm -f "$work/$fs-$kind.base"
    done
    rm -f "$image"
done
echo "($((SECONDS - began)) s)"
if [ "$failed" = 0 ]; then
    echo "PASS: no case file read as a value other than its old or new one; every rewritten file new once casegen had exited 0"
else
    echo "FAIL: see above"
fi
exit "$failed"

#!/bin/sh
# Rewritten case files on many file systems at once: each device is asked
# its file system once, and each made durable its own way.
# - The tool keeps what it learned of at most 8 devices; a file on a ninth
#   is synced on its own (fdatasync), the sure way, whatever its file system.
# - On two ext4 file systems, each one's last rewritten file gets the fsync
#   that commits its journal.
# Needs root (tmpfs and loop mounts, in a mount name space of its own),
# losetup, mkfs.ext4, unshare and strace; skips (77), saying why, otherwise.
# Usage: devices-test.sh CASEGEN
set -eu
tool=$(realpath "$1")
[ "$(id -u)" = 0 ] || { echo "skipped: needs root, for its mounts"; exit 77; }
for p in losetup mkfs.ext4 unshare strace; do
    command -v "$p" >/dev/null 2>&1 || { echo "skipped: needs $p"; exit 77; }
done
unshare -m true 2>/dev/null || { echo "skipped: unshare -m is refused here"; exit 77; }
base=${TMPDIR:-/tmp}
[ "$(stat -f -c %T "$base")" = ext2/ext3 ] || base=/var/tmp
[ "$(stat -f -c %T "$base")" = ext2/ext3 ] ||
    { echo "skipped: needs a directory on ext4 (TMPDIR or /var/tmp)"; exit 77; }
[ -n "$(losetup -f 2>/dev/null)" ] || { echo "skipped: no free loop device"; exit 77; }
scratch=$(mktemp -d "$base/casegen-devices.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
truncate -s 64M "$scratch/ext4.img"
mkfs.ext4 -q -F "$scratch/ext4.img"

# In a mount name space of its own, so that nothing stays mounted should
# the test be killed. Old values of the new lines' lengths: one write and
# one sync each, where a file is synced on its own.
unshare -m sh -eu -c '
    tool=$1 scratch=$2
    cd "$scratch"
    mkdir nine two e2
    loop=$(losetup -f --show ext4.img)
    trap "cd /; umount \"$scratch/e2\"; losetup -d $loop" EXIT
    mount "$loop" e2
    # Cases 1 to 4 on 8 tmpfs, case 5 on a ninth device (the ext4 image).
    i=1
    for name in .1.in .1.out .2.in .2.out .3.in .3.out .4.in .4.out; do
        mkdir "t$i" && mount -t tmpfs "t$i" "t$i"
        echo 9 >"t$i/f" && ln -s "../t$i/f" "nine/$name"
        i=$((i + 1))
    done
    echo 9 >e2/a && ln -s ../e2/a nine/.5.in
    echo 9 >e2/b && ln -s ../e2/b nine/.5.out
    (cd nine && echo "5 2 3 4 5 6" | strace -f -qq -o ../trace.nine -e trace=fdatasync,fsync,openat "$tool")
    # Case 1 on two ext4: the image and the directory'\''s own.
    echo 9 >e2/c && ln -s ../e2/c two/.1.in
    echo 9 >two/.1.out
    (cd two && echo "1 6" | strace -f -qq -o ../trace.two -e trace=fdatasync,fsync,openat "$tool")
    for f in nine/.1.in nine/.4.out nine/.5.in nine/.5.out two/.1.in two/.1.out; do
        printf "%s=%s " "$f" "$(cat "$f")"
    done
    echo
' sh "$tool" "$scratch" >"$scratch/out" || { cat "$scratch/out"; exit 1; }
cat "$scratch/out"
[ "$(cat "$scratch/out")" = "nine/.1.in=2 nine/.4.out=3 nine/.5.in=6 nine/.5.out=3 two/.1.in=6 two/.1.out=3 " ] ||
    { echo "the files hold the wrong values"; exit 1; }

# syncs TRACE: each sync, with the case file opened last before it.
syncs() {
    awk '/openat\(AT_FDCWD, "\.[0-9]/ { split($0, q, "\""); name = q[2] }
         /^[0-9]+ +fdatasync\(/ { print "fdatasync " name }
         /^[0-9]+ +fsync\(/ { print "fsync" }' "$1"
}
nine=$(syncs "$scratch/trace.nine")
two=$(syncs "$scratch/trace.two")
echo "ninth device: $(echo $nine); two ext4: $(echo $two)"
[ "$nine" = "fdatasync .5.in
fdatasync .5.out" ] || { echo "not each file of the ninth device synced on its own, and nothing else"; exit 1; }
[ "$two" = "fsync
fsync" ] || { echo "not one fsync for each ext4 file system"; exit 1; }
echo "8 devices known, a ninth synced file by file; two ext4 file systems each committed"

#!/bin/sh
# Each written file costs three system calls, openat, write and close, and
# nothing else: no dup, no status query, no seek. Calls on standard input (its
# reads, and the C library's giving back of unread input at exit) may come
# between them. Usage: syscalls-test.sh CASEGEN
set -eu
tool=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
printf '3\n10 20\n30\n' | strace -o trace "$tool"
got=$(sed -n '/^openat(AT_FDCWD, "\.1\.in"/,$p' trace | grep -v -e '^read(0,' -e '^lseek(0,' -e '^+++' |
    sed 's/^\([a-z_0-9]*\)(\([^,)]*\).*/\1 \2/' | tr '\n' ' ')
want=
for f in .1.in .1.out .2.in .2.out .3.in .3.out; do
    want="${want}openat AT_FDCWD write 1 close 1 "
done
want="${want}exit_group 0 "
if [ "$got" != "$want" ]; then
    echo "system calls from the first file on:"
    sed -n '/^openat(AT_FDCWD, "\.1\.in"/,$p' trace
    exit 1
fi
names=$(grep -o '^openat(AT_FDCWD, "\.[^"]*"' trace | sed 's/.*"\(.*\)"/\1/' | tr '\n' ' ')
[ "$names" = ".1.in .1.out .2.in .2.out .3.in .3.out " ] || { echo "files opened: $names"; exit 1; }
echo "3 system calls per file: openat, write, close"

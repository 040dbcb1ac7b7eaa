#!/bin/sh
# The same source gives byte-identical packages: copies of it at different
# paths, built some seconds apart under the umasks 022, 002, 027 and 077 (and
# as another user, when run as root), with no SOURCE_DATE_EPOCH set, make the
# same .deb and, where MinGW-w64 is installed, the same Windows ZIP; the
# .deb's modes are Debian's whatever the umask; and it is dated by the
# changelog.
# Usage: reproducible-test.sh SOURCE_DIR
set -eu
src=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# dash runs the EXIT trap on a signal only by way of exit.
trap 'exit 1' HUP INT TERM
fail() { echo "FAIL: $*"; exit 1; }
unset SOURCE_DATE_EPOCH
windows=
command -v x86_64-w64-mingw32-g++ >/dev/null && windows=yes

# build TREE UMASK [USER]: copies the source to TREE and packages it there,
# as USER when given and the test runs as root.
build() {
    tree=$1
    mkdir -p "$tree"
    tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tree" -xf -
    as=
    if [ -n "${3:-}" ] && [ "$(id -u)" -eq 0 ]; then
        chown -R "$3" "$tree"
        as="setpriv --reuid=$3 --regid=$(id -g "$3") --clear-groups"
    fi
    TREE=$tree WINDOWS=$windows HOME=$tree $as sh -ec '
        umask "$0"
        cmake -S "$TREE" -B "$TREE/build" -DCASEGEN_TESTS=OFF >/dev/null
        cmake --build "$TREE/build" >/dev/null
        (cd "$TREE/build" && cpack -G DEB >/dev/null)
        if [ -n "$WINDOWS" ]; then
            cmake -S "$TREE" -B "$TREE/build-win" -DCMAKE_TOOLCHAIN_FILE="$TREE/cmake/mingw-w64-x86_64.cmake" >/dev/null
            cmake --build "$TREE/build-win" >/dev/null
            (cd "$TREE/build-win" && cpack >/dev/null)
        fi' "$2" || fail "building in $tree"
}

# The second build: elsewhere, later, under another umask and, when the test
# runs as root, as another user (the ZIP records its files' owner).
chmod 755 "$scratch"
build "$scratch/one" 022
sleep 2
mkdir -p "$scratch/second"
chmod 755 "$scratch/second"
build "$scratch/second/tree" 002 nobody

# Umasks that take the group's and the others' rights away: the modes in the
# packages must not follow them.
build "$scratch/tight" 027
build "$scratch/tightest" 077

for pattern in 'build/casegen_*.deb' ${windows:+'build-win/casegen-*-win64.zip'}; do
    a=$(ls $scratch/one/$pattern)
    for other in second/tree tight tightest; do
        b=$(ls $scratch/$other/$pattern)
        cmp "$a" "$b" || fail "$(basename "$a") differs between the builds in one and $other"
    done
    echo "same bytes from the builds under umasks 022, 002, 027 and 077: $(basename "$a") sha256 $(sha256sum <"$a" | cut -d" " -f1)"
done

# Directories 0755, files 0644, the program 0755, whatever the umask was.
deb=$(ls "$scratch"/tightest/build/casegen_*.deb)
modes=$(dpkg-deb -c "$deb" | awk '{ print $1, $6 }')
bad=$(printf '%s\n' "$modes" | grep -v -e '^drwxr-xr-x ' -e '^-rw-r--r-- ' -e '^-rwxr-xr-x ./usr/bin/casegen$' || true)
[ -z "$bad" ] || fail "modes in the package built under umask 077: $bad"

# Dated as Debian's tools date the release.
if command -v dpkg-parsechangelog >/dev/null; then
    want=$(dpkg-parsechangelog -l "$src/changelog" -S Timestamp)
    deb=$(ls "$scratch"/one/build/casegen_*.deb)
    got=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time | awk '{ print $4 "T" $5 }' | sort -u)
    [ "$got" = "$(date -u -d "@$want" +%Y-%m-%dT%H:%M:%S)" ] || fail "the package's files are dated $got, not the changelog's $want"
fi
[ -z "$windows" ] && echo "the Windows ZIP not checked: MinGW-w64 not installed"
exit 0

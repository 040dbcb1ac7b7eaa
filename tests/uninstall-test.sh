#!/bin/sh
# The README's install and uninstall lines, as written there but for the
# prefix (/usr/local in them, a scratch directory here), run from a
# directory whose `build` is the build tree under test:
#   changed  the uninstall line refuses when a file installed has changed
#            since, removing nothing, and, the file put back, removes all
#            the install made: the prefix is as it was.
#   package  a Debian package of the same tree, built (as the README's package
#            line does, into a scratch directory) and installed with dpkg
#            after the install, is left whole by the uninstall line
#            (dpkg -V), and the prefix is as it was; the package is purged
#            again. Needs root and dpkg, and a machine without casegen.
# Usage: uninstall-test.sh changed|package README BUILD_DIR
set -eu
kind=$1
readme=$2
build=$3
fail() { echo "FAIL: $*"; exit 1; }
skip() { echo "skipped: $*"; exit 77; }

if [ "$kind" = package ]; then
    [ "$(id -u)" -eq 0 ] || skip "needs root, to install the package with dpkg"
    if ! command -v dpkg >/dev/null || ! command -v dpkg-deb >/dev/null; then skip "needs dpkg and dpkg-deb"; fi
    if dpkg-query -W -f '${Status}' casegen 2>/dev/null | grep -qv 'not-installed$'; then
        skip "the casegen package is on this machine already ($(dpkg-query -W -f '${Status}' casegen)): the test would replace it"
    fi
    for f in /usr/bin/casegen /usr/share/man/man1/casegen.1.gz /usr/share/doc/casegen; do
        [ ! -e "$f" ] || skip "$f exists: the test's package would overwrite it"
    done
fi

scratch=$(mktemp -d)
package_installed=
cleanup() {
    status=$?
    if [ -n "$package_installed" ]; then
        dpkg --purge casegen >/dev/null || { echo "could not purge the casegen package"; status=1; }
    fi
    rm -rf "$scratch"
    exit $status
}
trap cleanup EXIT
# dash runs the EXIT trap on a signal only by way of exit.
trap 'exit 1' HUP INT TERM

# The Install section's sh lines: install, uninstall, package.
lines=$(awk '
    /^## / { if (armed) exit; armed = ($0 == "## Install"); next }
    armed && /^```sh/ { inside = 1; next }
    inside && /^```/ { inside = 0; next }
    armed && inside { print }' "$readme")
[ "$(printf '%s\n' "$lines" | grep -c .)" -eq 3 ] || fail "README: the Install section's command lines are not install, uninstall, package: $lines"
root=$scratch/root
prefix=$root/usr/local
install_line=$(printf '%s\n' "$lines" | sed -n 1p | sed "s|/usr/local|$prefix|g")
uninstall_line=$(printf '%s\n' "$lines" | sed -n 2p | sed "s|/usr/local|$prefix|g")
case "$install_line" in *"$prefix"*) ;; *) fail "the install line names no /usr/local: $install_line" ;; esac
mkdir "$scratch/work" "$root"
ln -s "$build" "$scratch/work/build"
cd "$scratch/work"
listing() { (cd "$root" && find . -exec ls -ld --time-style=+ {} + | awk '{ $2 = ""; print }' | sort); }
was=$(listing)

echo "\$ $install_line"
sh -c "$install_line" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; fail "the install line failed"; }
[ -x "$prefix/bin/casegen" ] || fail "the install line installed no bin/casegen"

if [ "$kind" = changed ]; then
    cp "$prefix/share/man/man1/casegen.1.gz" "$scratch/page"
    printf 'x' >>"$prefix/share/man/man1/casegen.1.gz"
    before=$(listing)
    echo "\$ $uninstall_line   (casegen.1.gz changed)"
    if sh -c "$uninstall_line" >"$scratch/uninstall.log" 2>&1; then
        cat "$scratch/uninstall.log"
        fail "the uninstall line removed an install with a changed file"
    fi
    cat "$scratch/uninstall.log"
    grep -q 'casegen.1.gz' "$scratch/uninstall.log" || fail "the uninstall line's refusal does not name the changed file"
    [ "$(listing)" = "$before" ] || { listing | diff -u - /dev/null | head -20; fail "the uninstall line refused, yet changed the prefix"; }
    cp "$scratch/page" "$prefix/share/man/man1/casegen.1.gz"
else
    (cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg") >"$scratch/cpack.log" 2>&1 ||
        { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
    package_installed=yes
    dpkg -i "$scratch"/pkg/casegen_*.deb >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -i"; }
fi

echo "\$ $uninstall_line"
sh -c "$uninstall_line" >"$scratch/uninstall.log" 2>&1 || { cat "$scratch/uninstall.log"; fail "the uninstall line failed"; }
cat "$scratch/uninstall.log"
failed=
if [ "$kind" = package ]; then
    if verified=$(dpkg -V casegen 2>&1) && [ -z "$verified" ]; then
        echo "the package is whole after the uninstall line"
    else
        echo "FAIL: the package is no longer whole: dpkg -V casegen:"
        printf '%s\n' "$verified"
        failed=yes
    fi
fi
now=$(listing)
if [ "$now" = "$was" ]; then
    echo "the uninstall line put the prefix back as it was"
else
    echo "FAIL: the prefix is not as it was before the install:"
    printf '%s\n' "$was" >"$scratch/was"
    printf '%s\n' "$now" | diff -u "$scratch/was" - || :
    failed=yes
fi
[ -z "$failed" ]

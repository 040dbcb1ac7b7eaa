#!/bin/sh
# Checks the install tree and the Debian package of a built tree, then runs
# the packaged binary (lintian has a test of its own, lintian-test.sh).
# Usage: package-test.sh BUILD_DIR VERSION COMPILER_ID
set -eu
build=$1
version=$2
compiler=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# dash runs the EXIT trap on a signal only by way of exit.
trap 'exit 1' HUP INT TERM
# The tools' own temporary files go with the scratch directory.
export TMPDIR="$scratch/tmp"
mkdir "$TMPDIR"
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
[ -x "$scratch/prefix/bin/casegen" ] || fail "cmake --install: no bin/casegen"
[ -f "$scratch/prefix/share/man/man1/casegen.1.gz" ] || fail "cmake --install: no share/man/man1/casegen.1.gz"
# Undone at once, so that the build tree keeps no record of it.
cmake -D PREFIX="$scratch/prefix" -P "$build/uninstall.cmake" >/dev/null
[ ! -e "$scratch/prefix" ] || fail "the uninstall left $(find "$scratch/prefix")"

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg") >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
deb=$(ls "$scratch"/pkg/casegen_*.deb)

contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }' | sort | tr '\n' ' ')
want='./usr/ ./usr/bin/ ./usr/bin/casegen ./usr/share/ ./usr/share/doc/ ./usr/share/doc/casegen/ ./usr/share/doc/casegen/changelog.gz ./usr/share/doc/casegen/copyright ./usr/share/man/ ./usr/share/man/man1/ ./usr/share/man/man1/casegen.1.gz '
[ "$contents" = "$want" ] || fail "package holds: $contents"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = casegen ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), want $version"
[ "$(field Section)" = devel ] || fail "Section: $(field Section)"
field Maintainer | grep -q '^[^<]* <[^>]*@[^>]*>$' || fail "Maintainer: $(field Maintainer)"
[ -n "$(field Description)" ] || fail "no Description"
# The written-out Depends line must be what dpkg-shlibdeps would compute.
if command -v dpkg-shlibdeps >/dev/null; then
    mkdir -p "$scratch/shlibs/debian"
    printf 'Source: casegen\n\nPackage: casegen\nArchitecture: any\n' >"$scratch/shlibs/debian/control"
    computed=$(cd "$scratch/shlibs" && dpkg-shlibdeps -O -e "$build/casegen" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
    [ "$(field Depends)" = "$computed" ] || fail "Depends: $(field Depends), dpkg-shlibdeps computes $computed"
fi

# Every hardening flag that Debian's dpkg-buildflags gives (those that
# hardening=+all adds to what hardening=-all leaves) is in the tool's build.
if command -v dpkg-buildflags >/dev/null; then
    compile=$(grep '"command": .*src/main\.cpp' "$build/compile_commands.json")
    link=$(cat "$build/CMakeFiles/casegen.dir/link.txt")
    for kind in CPPFLAGS CXXFLAGS LDFLAGS; do
        with=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get $kind)
        without=$(DEB_BUILD_MAINT_OPTIONS=hardening=-all dpkg-buildflags --get $kind)
        used=$compile
        [ $kind = LDFLAGS ] && used=$link
        for flag in $with; do
            case " $without " in *" $flag "*) continue ;; esac
            case " $used " in *" $flag "*) ;; *) fail "$kind: $flag (dpkg-buildflags, hardening=+all) is not in the build" ;; esac
        done
    done
fi

# Beyond Debian 12's set: what later releases' dpkg-buildflags add, in the
# command line of every source file of the tool.
commands=$(grep '"command": .*CMakeFiles/casegen\.dir/' "$build/compile_commands.json" || true)
[ "$(printf '%s\n' "$commands" | grep -c .)" -ge 6 ] || fail "the tool's command lines are not in compile_commands.json"
for flag in -fstack-clash-protection -fcf-protection; do
    missing=$(printf '%s\n' "$commands" | grep -v -e " $flag " || true)
    [ -z "$missing" ] || fail "built without $flag: $missing"
done

# The release is dated by the changelog's newest entry: never in the future,
# and, in a git checkout, not later than the commit being built.
if command -v dpkg-parsechangelog >/dev/null; then
    src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
    dated=$(dpkg-parsechangelog -l "$src/changelog" -S Timestamp)
    [ "$dated" -le "$(date +%s)" ] || fail "the changelog's newest entry is dated in the future"
    # A commit that holds the entry is made after the entry is written.
    if committed=$(git -C "$src" -c safe.directory="$src" log -1 --format=%ct 2>/dev/null) &&
        git -C "$src" -c safe.directory="$src" diff --quiet HEAD -- changelog 2>/dev/null; then
        [ "$dated" -le "$committed" ] || fail "the changelog's newest entry is dated after the commit that holds it"
    fi
fi

dpkg -x "$deb" "$scratch/root"
bin=$scratch/root/usr/bin/casegen
# Hardened and stripped, as a distribution's own build would be.
if command -v readelf >/dev/null; then
    readelf -d "$bin" | grep -q 'BIND_NOW' || fail "not linked with -z now"
    readelf -l "$bin" | grep -q 'GNU_RELRO' || fail "not linked with -z relro"
    readelf -h "$bin" | grep -q 'Type: *DYN' && readelf -d "$bin" | grep -q 'FLAGS_1.*PIE' ||
        fail "not a position-independent executable"
    readelf -W --dyn-syms "$bin" | grep -q ' __stack_chk_fail' || fail "no stack protector: __stack_chk_fail not imported"
    # glibc's checked stdio calls need GCC's __va_arg_pack; clang 14 gets none.
    if [ "$compiler" = GNU ]; then
        readelf -W --dyn-syms "$bin" | grep -q '__[a-z]*printf_chk' || fail "no fortified calls: built without _FORTIFY_SOURCE"
    fi
    ! readelf -S "$bin" | grep -q '\.symtab' || fail "not stripped"
fi
mkdir "$scratch/run"
cd "$scratch/run"
printf '2\n7 -3\n' | "$bin" >"$scratch/out" 2>&1 || fail "packaged casegen failed: $(cat "$scratch/out")"
[ ! -s "$scratch/out" ] || fail "packaged casegen printed: $(cat "$scratch/out")"
got=$(for f in .1.in .1.out .2.in .2.out; do printf '%s=%s ' "$f" "$(cat "$f")"; done)
[ "$got" = ".1.in=7 .1.out=4 .2.in=-3 .2.out=-1 " ] || fail "packaged casegen wrote: $got"
[ "$(ls -A | wc -l)" -eq 4 ] || fail "packaged casegen wrote other files: $(ls -A)"
echo "package $(basename "$deb") checked"

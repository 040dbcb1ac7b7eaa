#!/bin/sh
# `cpack` in a Windows build tree makes casegen-VERSION-win64.zip, holding
# casegen.exe, LICENSE and the manual casegen.txt at its top level, and no
# other package. The manual and LICENSE read well in a Windows editor: plain
# ASCII with CR LF line ends; the manual has no escapes, no words hyphenated
# across lines, no BSD header or footer, and an example for cmd.exe. Without
# groff, cpack stops with a message instead of making a ZIP without the manual.
# Usage: zip-test.sh WIN_BUILD_DIR VERSION
set -eu
build=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# dash runs the EXIT trap on a signal only by way of exit.
trap 'exit 1' HUP INT TERM
fail() { echo "FAIL: $*"; exit 1; }

(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/pkg") >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack"; }
packages=$(cd "$scratch/pkg" && ls -- *.zip *.deb *.tar.* 2>/dev/null | tr '\n' ' ')
[ "$packages" = "casegen-$version-win64.zip " ] || fail "cpack made: $packages"

# Without groff the tool builds, but no package is made without its manual.
src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
{
    cmake -S "$src" -B "$scratch/nogroff" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
        -DCASEGEN_TESTS=OFF -DCASEGEN_GROFF= &&
        cmake --build "$scratch/nogroff"
} >"$scratch/nogroff.log" 2>&1 || { cat "$scratch/nogroff.log"; fail "building without groff"; }
if (cd "$scratch/nogroff" && cpack) >"$scratch/nogroff.log" 2>&1; then
    fail "cpack made a package without casegen.txt"
fi
grep -q "groff is not installed" "$scratch/nogroff.log" ||
    { cat "$scratch/nogroff.log"; fail "cpack failed without saying why"; }
! ls "$scratch/nogroff"/*.zip >/dev/null 2>&1 || fail "a ZIP was left behind"

zip=$scratch/pkg/casegen-$version-win64.zip
listing=$(cd "$scratch" && cmake -E tar tf "$zip" | sort | tr '\n' ' ')
[ "$listing" = "LICENSE casegen.exe casegen.txt " ] || fail "the ZIP holds: $listing"

mkdir "$scratch/x"
(cd "$scratch/x" && cmake -E tar xf "$zip")
cr=$(printf '\r')
# crlf_text FILE: every line ends in CR LF, and every byte is printable ASCII.
crlf_text() {
    lines=$(wc -l <"$1")
    crlf=$(grep -c "$cr\$" "$1" || true)
    [ "$lines" -gt 5 ] && [ "$crlf" -eq "$lines" ] || fail "$(basename "$1"): $crlf of $lines lines end in CR LF"
    if LC_ALL=C grep -q "[^ -~$cr]" "$1"; then
        fail "$(basename "$1") is not plain ASCII: $(LC_ALL=C grep -n "[^ -~$cr]" "$1" | head -3)"
    fi
}
manual=$scratch/x/casegen.txt
crlf_text "$manual"
crlf_text "$scratch/x/LICENSE"
grep -q 'casegen -- write numbered test-case files' "$manual" || fail "casegen.txt is not the manual"
# A word cut by hyphenation: a letter and a hyphen at the end of a line,
# a lower-case letter at the start of the next.
split=$(tr -d '\r' <"$manual" | awk 'prev ~ /[a-z]-$/ && $1 ~ /^[a-z]/ { print prev " / " $0 } { prev = $0 }')
[ -z "$split" ] || fail "casegen.txt hyphenates words across lines: $split"
if grep -qw BSD "$manual"; then fail "casegen.txt says BSD: $(grep -w BSD "$manual" | head -2)"; fi
head -1 "$manual" | grep -q 'General Commands Manual' || fail "casegen.txt header: $(head -1 "$manual")"
tail -1 "$manual" | grep -q "casegen $version" || fail "casegen.txt footer: $(tail -1 "$manual")"
grep -q 'C:\\cases> casegen < cases.txt' "$manual" || fail "casegen.txt has no example for cmd.exe"
grep -q 'dir /a' "$manual" || fail "casegen.txt does not say how dir shows the files"
tr -d '\r' <"$scratch/x/LICENSE" | cmp -s - "$(dirname "$0")/../LICENSE" || fail "LICENSE differs from the project's"
echo "casegen-$version-win64.zip holds: $listing"

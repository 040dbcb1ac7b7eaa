#!/bin/sh
# `cpack` in a Windows build tree makes casegen-VERSION-win64.zip, holding
# casegen.exe, LICENSE and the manual as plain text with CR LF line ends at
# its top level, and no other package. Usage: zip-test.sh WIN_BUILD_DIR VERSION
set -eu
build=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/pkg") >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack"; }
packages=$(cd "$scratch/pkg" && ls -- *.zip *.deb *.tar.* 2>/dev/null | tr '\n' ' ')
[ "$packages" = "casegen-$version-win64.zip " ] || fail "cpack made: $packages"

zip=$scratch/pkg/casegen-$version-win64.zip
listing=$(cd "$scratch" && cmake -E tar tf "$zip" | sort | tr '\n' ' ')
[ "$listing" = "LICENSE casegen.exe casegen.txt " ] || fail "the ZIP holds: $listing"

mkdir "$scratch/x"
(cd "$scratch/x" && cmake -E tar xf "$zip")
manual=$scratch/x/casegen.txt
grep -q 'casegen .* write numbered test-case files' "$manual" || fail "casegen.txt is not the manual"
lines=$(wc -l <"$manual")
crlf=$(grep -c "$(printf '\r')\$" "$manual" || true)
[ "$lines" -gt 50 ] && [ "$crlf" -eq "$lines" ] || fail "casegen.txt: $crlf of $lines lines end in CR LF"
# Plain text: no escape sequences, no overstriking.
if LC_ALL=C grep -q "$(printf '[\033\010]')" "$manual"; then fail "casegen.txt holds escapes or backspaces"; fi
cmp -s "$scratch/x/LICENSE" "$(dirname "$0")/../LICENSE" || fail "LICENSE differs from the project's"
echo "casegen-$version-win64.zip holds: $listing"

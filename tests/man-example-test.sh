#!/bin/sh
# The man page's EXAMPLES show what their commands print: each "$ " line of
# the Unix listing is run in a fresh directory, with ls laid out as on an
# 80-column terminal, and the output must be the lines that follow it.
# Usage: man-example-test.sh PAGE CASEGEN
set -eu
page=$1
tool=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# dash runs the EXIT trap on a signal only by way of exit.
trap 'exit 1' HUP INT TERM

# The first literal display of EXAMPLES (the Unix shell's; the next one is
# cmd.exe's), with the roff escapes it uses undone.
sed -n '/^\.Sh EXAMPLES/,/^\.Sh /p' "$page" |
    awk '/^\.Bd -literal/ { inside = 1; next } inside && /^\.Ed/ { exit } inside' |
    sed -e 's/\\e/\\/g' -e 's/\\&//g' >"$scratch/listing"
[ -s "$scratch/listing" ] || { echo "no EXAMPLES listing in $page"; exit 1; }

mkdir "$scratch/bin" "$scratch/run"
ln -s "$tool" "$scratch/bin/casegen"
{
    echo 'ls() { command ls -C -w 80 "$@"; }'
    sed -n 's/^\$ //p' "$scratch/listing" | while IFS= read -r cmd; do
        printf 'printf "%%s\\n" %s\n%s\n' "'\$ $(printf '%s' "$cmd" | sed "s/'/'\\\\''/g")'" "$cmd"
    done
} >"$scratch/script"
(cd "$scratch/run" && LC_ALL=C PATH="$scratch/bin:$PATH" sh "$scratch/script") >"$scratch/got" 2>&1
if ! cmp -s "$scratch/listing" "$scratch/got"; then
    echo "the EXAMPLES listing differs from what its commands print:"
    diff "$scratch/listing" "$scratch/got" || true
    exit 1
fi
echo "EXAMPLES listing matches its commands' output"

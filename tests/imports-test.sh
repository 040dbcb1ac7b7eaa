#!/bin/sh
# The Windows build must import the system runtime and nothing it would have
# to ship with, and be hardened as far as the linker can without a new DLL:
# ASLR (DYNAMIC_BASE, HIGH_ENTROPY_VA) and DEP (NX_COMPAT). Its image carries
# no time stamp. Usage: imports-test.sh OBJDUMP EXE
set -eu
headers=$(TZ=UTC0 "$1" -p "$2")
imports=$(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.dll msvcrt.dll " ] || { echo "casegen.exe imports: $imports"; exit 1; }
for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    printf '%s\n' "$headers" | grep -q "^[[:space:]]*$flag\$" || { echo "casegen.exe is not linked with $flag"; exit 1; }
done
stamp=$(printf '%s\n' "$headers" | sed -n 's/^Time\/Date[[:space:]]*//p')
case $stamp in
*1970) ;;
*) echo "casegen.exe carries a time stamp: $stamp"; exit 1 ;;
esac
echo "casegen.exe imports: $imports; linked with DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; no time stamp"

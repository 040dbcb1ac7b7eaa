#!/bin/sh
# The Windows build must import the system runtime and nothing it would have
# to ship with. Usage: imports-test.sh OBJDUMP EXE
set -eu
imports=$("$1" -p "$2" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.dll msvcrt.dll " ] || { echo "casegen.exe imports: $imports"; exit 1; }
echo "casegen.exe imports: $imports"

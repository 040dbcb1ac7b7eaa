#!/bin/sh
# Stands for the Windows leg in a tree configured without MinGW-w64 or Wine:
# a skip that names what is missing now, or, when all of it has been
# installed since, a failure that says to configure again (the leg's rows
# are made at configure time).
set -eu
status=0
sh "$(dirname "$0")/needs.sh" x86_64-w64-mingw32-g++=g++-mingw-w64-x86-64 wine=wine wineserver=wine -- true ||
    status=$?
[ "$status" -eq 0 ] || exit "$status"
echo "MinGW-w64 and Wine are installed now, but were not when this tree was configured: configure it again to build and run the Windows leg"
exit 1

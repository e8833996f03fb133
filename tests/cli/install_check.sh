#!/usr/bin/env bash
# install_check.sh BUILD_DIR SOURCE_DIR: installs the build into a scratch prefix, then builds
# and runs a tiny C program against the installed library twice: with pkg-config, and with
# find_package(vldunarc) in a CMake project. Also runs the installed tool, which must find
# the installed library by its relative RUNPATH, not the build tree.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SRC=$(cd "$2" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PREFIX=$WORK/prefix
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
LIBDIR=$(dirname "$(find "$PREFIX" -name vldunarc.pc)")/..
LIBDIR=$(cd "$LIBDIR" && pwd)

cat > "$WORK/probe.c" <<'C'
#include <stdio.h>
#include <vldunarc.h>
int main(int argc, char **argv)
{
    int32_t handle = 0;
    uint16_t count = 0;
    if (argc < 2 || LibraryGetVersion() / 10000 != VLDUNARC_VERSION_MAJOR)
        return 10;
    if (ArchiveOpen(argv[1], &handle, ARCHIVE_OPEN_READ, NULL, 0, 0, 0) != 0)
        return 11;
    if (ArchiveGetInfo(handle, ARCINFO_COUNT, &count, sizeof count, NULL) != 0)
        return 12;
    printf("%s %u\n", VLDUNARC_VERSION_STRING, (unsigned)count);
    return ArchiveClose(handle) == 0 ? 0 : 13;
}
C
SAMPLE=$SRC/examples/sample.zip
want=$(grep -o '"[0-9.]*"' <<<"$(grep VLDUNARC_VERSION_STRING "$SRC/include/vldunarc.h")" | tr -d '"')

# A sanitizer build's library needs its run-time first in the program that loads it.
SAN=""
if readelf -d "$LIBDIR"/libvldunarc.so | grep -q 'libasan'; then
  SAN="-fsanitize=address,undefined"
fi
export PKG_CONFIG_PATH=$LIBDIR/pkgconfig
cc -std=c99 -Wall -Werror $SAN "$WORK/probe.c" -o "$WORK/probe-pc" $(pkg-config --cflags --libs vldunarc) \
   -Wl,-rpath,"$(pkg-config --variable=libdir vldunarc)"
[ "$("$WORK/probe-pc" "$SAMPLE")" = "$want 4" ] || { echo "pkg-config probe failed"; exit 1; }

mkdir -p "$WORK/cm"
cat > "$WORK/cm/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.16)
project(probe C)
find_package(vldunarc 0 REQUIRED)
add_executable(probe ../probe.c)
target_link_libraries(probe PRIVATE vldunarc::vldunarc)
CM
cmake -S "$WORK/cm" -B "$WORK/cm/build" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_C_FLAGS="$SAN" >/dev/null
cmake --build "$WORK/cm/build" >/dev/null
[ "$("$WORK/cm/build/probe" "$SAMPLE")" = "$want 4" ] || { echo "find_package probe failed"; exit 1; }

# The installed tool runs from a copy of the tree moved elsewhere: its RUNPATH is relative.
mv "$PREFIX" "$WORK/moved"
"$WORK/moved/bin/vldunarc" --version | grep -q "$want"
"$WORK/moved/bin/vldunarc" list "$SAMPLE" >/dev/null
[ -f "$WORK/moved/share/man/man1/vldunarc.1" ]
echo "install: ok"

#!/usr/bin/env bash
# The C API header on 32-bit targets: its static assertions pin every byte layout there,
# for C++ and for a C consumer (tests/layout_check.c), on x86 Linux and x86 Windows with the
# standard calling convention, and with the mingw-w64 compilers that build the DLL when they
# are installed. Needs clang.
set -euo pipefail
include=$1
here=$(cd "$(dirname "$0")" && pwd)
command -v clang++ >/dev/null || { echo "clang++ not found: skipped"; exit 77; }
inc=$(clang++ -print-resource-dir)/include
src=$(mktemp --suffix=.cpp)
trap 'rm -f "$src"' EXIT
printf '#include "vldunarc.h"\nint f(void) { return (int)sizeof(HostEntryInfo); }\n' > "$src"
for target in i686-linux-gnu i686-pc-windows-msvc; do
  clang++ --target=$target -ffreestanding -nostdinc -isystem "$inc" -I "$include" -fsyntax-only -Werror "$src"
  clang --target=$target -std=c11 -ffreestanding -nostdinc -isystem "$inc" -I "$include" -fsyntax-only -Werror \
    -Wall "$here/layout_check.c"
  echo "$target: layouts hold (C++ and C)"
done
if command -v i686-w64-mingw32-gcc-posix >/dev/null; then
  i686-w64-mingw32-g++-posix -I "$include" -fsyntax-only -Wall -Wextra -Werror "$src"
  i686-w64-mingw32-gcc-posix -std=c11 -I "$include" -fsyntax-only -Wall -Wextra -Werror "$here/layout_check.c"
  echo "i686-w64-mingw32: layouts and standard calls hold (C++ and C)"
fi

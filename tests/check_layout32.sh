#!/usr/bin/env bash
# The C API header on 32-bit targets: its static assertions pin every byte layout there
# (x86 Linux, and x86 Windows with the standard calling convention). Needs clang.
set -euo pipefail
command -v clang++ >/dev/null || { echo "clang++ not found: skipped"; exit 77; }
inc=$(clang++ -print-resource-dir)/include
src=$(mktemp --suffix=.cpp)
trap 'rm -f "$src"' EXIT
printf '#include "vldunarc.h"\nint f(void) { return (int)sizeof(HostEntryInfo); }\n' > "$src"
for target in i686-linux-gnu i686-pc-windows-msvc; do
  clang++ --target=$target -ffreestanding -nostdinc -isystem "$inc" -I "$1" -fsyntax-only -Werror "$src"
  echo "$target: layouts hold"
done

#!/usr/bin/env bash
# Makes archives whose matches reach past 32 KB: -lh6- and -lh7- with jlha (jlha-utils), and a
# ZIP of deflate64 entries with 7z (7zip or p7zip-full) when it is installed.
# Usage: make-wide-window-fixtures.sh OUTDIR
# OUTDIR receives src/ (the original files), lh6.lzh and lh7.lzh, and deflate64.zip when 7z
# is there. The directory is built beside OUTDIR and renamed into place, so a reader never
# sees half of it; an OUTDIR that already exists is left as it is.
set -euo pipefail
out=${1:?usage: make-wide-window-fixtures.sh OUTDIR}
[ -d "$out" ] && exit 0
command -v jlha >/dev/null || {
  echo "make-wide-window-fixtures: needs jlha (jlha-utils)" >&2
  exit 77
}
parent=$(dirname "$out")
mkdir -p "$parent"
work=$(mktemp -d "$parent/.wide-window.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"

# Bytes without pattern from a fixed seed: a match in them can only be a repeat of a block.
noise() { (openssl enc -aes-128-ctr -nosalt -pass "pass:wide-$1" -pbkdf2 -in /dev/zero 2>/dev/null || true) | head -c "$2"; }
# A 40000-byte block twice (distance 40000, beyond 32 KB), then a 20000-byte block twice.
{ noise far 40000; noise far 40000; noise near 20000; noise near 20000; } > "$work/src/far.bin"
# The same with 60000 bytes, near the end of a 64 KB window.
{ noise edge 60000; noise edge 60000; } > "$work/src/edge.bin"
cat /usr/share/common-licenses/GPL-3 /usr/share/common-licenses/GPL-2 | head -c 60000 > "$work/src/gpl3.txt"
head -c 200000 "$(command -v bash)" > "$work/src/bash.bin"
# Long runs: matches far longer than 258 bytes.
{ head -c 70000 /dev/zero; printf 'x%.0s' $(seq 1 3000); head -c 90000 /dev/zero | tr '\0' ' '; } > "$work/src/runs.bin"
printf 'a' > "$work/src/one.txt"
files=(far.bin edge.bin gpl3.txt bash.bin runs.bin one.txt)
for m in 6 7; do
  (cd "$work/src" && jlha "c1o${m}" "$work/lh$m.lzh" "${files[@]}" >/dev/null)
done
if command -v 7z >/dev/null; then
  (cd "$work/src" && 7z a -tzip -mm=Deflate64 -mx=9 "$work/deflate64.zip" "${files[@]}" >/dev/null)
fi
mv -T "$work" "$out" 2>/dev/null || true  # another run got there first: keep its copy

#!/usr/bin/env bash
# near_valid_headers.sh TOOL [SIZE_MIB] [RUNS]: the cost of the search for archives in a file
# made of headers that look right and are not (the worst case of the budgets that decide
# how far the library looks for further archives and how often it tries a reader). For each
# format, a SIZE_MIB file (default 64) of such headers is timed with `vldunarc test` (every
# rule, as the scanner's driver reads) against the peers that read the format, whole
# processes with hyperfine; ratio = our time / the fastest peer's (below 1 is faster).
set -euo pipefail
export LC_ALL=C
TOOL=$(realpath "$1")
MIB=${2:-64}
RUNS=${3:-5}
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT

python3 - "$SCRATCH" "$MIB" <<'EOF'
import struct, sys
out, mib = sys.argv[1], int(sys.argv[2])
size = mib << 20
def fill(name, unit):
    reps = size // len(unit) + 1
    with open(f"{out}/{name}", "wb") as f:
        f.write((unit * reps)[:size])
# ZIP: local headers whose sizes point past the file, no directory anywhere.
zip_unit = b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 0, 8, 0, 0x21, 0x12345678, 0x7FFFFFF0, 0x7FFFFFF0, 8, 0) + b"NAME.TXT"
fill("near.zip", zip_unit)
# ARC: headers with a known method and a good name whose packed size runs past the file.
arc_unit = b"\x1a\x08" + b"NAME.TXT".ljust(13, b"\0") + struct.pack("<IHHHI", 0x7FFFFFF0, 0x5821, 0x6000, 0x1234, 0x7FFFFFF0)
fill("near.arc", arc_unit)
# LHA: level-0 headers with the method in place and a checksum that does not hold.
name = b"NAME.TXT"
body = b"-lh5-" + struct.pack("<IIHHBB", 0x7FFFFFF0, 0x7FFFFFF0, 0x6000, 0x5821, 0x20, 0) + bytes([len(name)]) + name + b"\x34\x12"
lha_unit = bytes([len(body), (sum(body) + 1) & 0xFF]) + body
fill("near.lzh", lha_unit)
EOF

median() {  # COMMAND: median wall seconds
  hyperfine -N --style none --runs "$RUNS" --warmup 1 -i --export-json "$SCRATCH/r.json" "$1" >/dev/null 2>&1
  python3 -c 'import json,sys; r = json.load(open(sys.argv[1])); print("%.4f" % r["results"][0]["median"])' "$SCRATCH/r.json"
}

echo "| file ($MIB MiB) | vldunarc test s | peers (s) | fastest peer | ratio |"
echo "|---|---|---|---|---|"
for f in near.zip near.arc near.lzh; do
  case $f in
    near.zip) peers=("unzip -l {}" "bsdtar -tf {}" "7z l {}") ;;
    near.arc) peers=("arc l {}" "nomarch -l {}") ;;
    near.lzh) peers=("lha l {}" "bsdtar -tf {}" "7z l {}") ;;
  esac
  ours=$(median "$TOOL test -q $SCRATCH/$f")
  best="" bestName="" shown=""
  for p in "${peers[@]}"; do
    cmd=${p//\{\}/$SCRATCH/$f}
    command -v "${p%% *}" >/dev/null || continue
    t=$(median "$cmd")
    shown+="${p%% *} $t, "
    if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if $t < $best else 1)"; then best=$t bestName=${p%% *}; fi
  done
  ratio=$(python3 -c "print(f'{$ours / $best:.2f}')")
  echo "| $f | $ours | ${shown%, } | $bestName | $ratio |"
done

#!/usr/bin/env bash
# cpm_end_to_end.sh BUILD_DIR [RUNS]: whole-process times of `vldunarc test` against the
# peer's `lsar -t` (unar's tester) on the CP/M fixtures, each pair timed in one hyperfine
# run. Prints a markdown table with both medians and the peer's time over ours.
set -euo pipefail
export LC_ALL=C
BUILD=$(cd "${1:-build}" && pwd)
RUNS=${2:-20}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
FIXTURES=${VLDUNARC_FIXTURES:-$ROOT/../shared/fixtures}/real/cpm
TOOL=$BUILD/vldunarc
[ -x "$TOOL" ] || { echo "no tool at $TOOL" >&2; exit 2; }
command -v lsar >/dev/null || { echo "lsar (Debian's unar) is needed" >&2; exit 2; }
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
echo "| file | vldunarc test ms | lsar -t ms | peer / vldunarc |"
echo "|---|---|---|---|"
for f in "$FIXTURES"/*; do
  case $f in *.sq2) continue ;; esac  # no tool reads it
  hyperfine -N --style none --runs "$RUNS" --warmup 3 -i --export-json "$SCRATCH/r.json" \
    "$TOOL test $f" "lsar -t $f" >/dev/null 2>&1
  python3 - "$SCRATCH/r.json" "$(basename "$f")" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, peer = r[0]["median"], r[1]["median"]
print(f"| {sys.argv[2]} | {ours*1000:.2f} | {peer*1000:.2f} | {peer/ours:.1f}x |")
PY
done

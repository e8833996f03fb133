#!/usr/bin/env bash
# Runs the scanner-like program under wine over the fixtures, then compares its callbacks
# with the Linux build's `vldunarc scan --json` when that tool is given.
set -euo pipefail
prog=$1 dll=$2 fixtures=$(realpath -m "$3") linux_tool=${4:-}
[ -f "$fixtures/outcomes.tsv" ] || { echo "no fixtures at $fixtures (set VLDUNARC_FIXTURES): skipped"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
wine "$prog" "$(winepath -w "$dll")" "$(winepath -w "$fixtures")" "$(winepath -w "$out/win.tsv")"
[ -n "$linux_tool" ] || { echo "no Linux tool given: callbacks not compared"; exit 0; }
cut -f1 "$fixtures/outcomes.tsv" | tail -n +2 | awk '!seen[$0]++' | while read -r archive; do
  "$linux_tool" scan --json "$fixtures/$archive" 2>/dev/null || true
done > "$out/linux.json"
python3 "$(dirname "$0")/scan_lines.py" "$fixtures" < "$out/linux.json" > "$out/linux.tsv"
tr -d '\r' < "$out/win.tsv" > "$out/win2.tsv"
if ! diff -u "$out/linux.tsv" "$out/win2.tsv" > "$out/diff"; then
  head -40 "$out/diff"
  echo "the Windows DLL's callbacks differ from the Linux build's"
  exit 1
fi
echo "callbacks equal the Linux build's on $(grep -c $'\tresult\t' "$out/win2.tsv") archives"

#!/usr/bin/env bash
# Reads a ctest log: says how many tests were skipped and which, and fails when
# VLD_NO_SKIP=1 (CI, where every test is meant to run) and any was.
# Usage: ctest-skips.sh LOG [FIXTURES_DIR]
set -euo pipefail
log=$1
fixtures=${2:-}
skipped=$(grep -E '^\s+[0-9]+ - .*\(Skipped\)$' "$log" || true)
count=0
[ -n "$skipped" ] && count=$(printf '%s\n' "$skipped" | wc -l)
if [ "$count" -eq 0 ]; then
  echo "ctest: no test was skipped"
  exit 0
fi
echo
echo "NOTE: $count tests were SKIPPED, not passed:"
printf '%s\n' "$skipped"
if [ -n "$fixtures" ] && [ ! -d "$fixtures" ]; then
  echo "      The fixture corpus was not found at $fixtures: set VLDUNARC_FIXTURES or check it out beside this one (../shared/fixtures)."
fi
if [ "${VLD_NO_SKIP:-0}" = 1 ]; then
  echo "FAIL: tests that this run must run were skipped (VLD_NO_SKIP=1)" >&2
  exit 1
fi

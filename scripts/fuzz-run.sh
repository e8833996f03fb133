#!/usr/bin/env bash
# Runs the libFuzzer targets of a VLD_FUZZ build, at most JOBS at once.
# Usage: fuzz-run.sh BUILD_DIR [SECONDS] [RUNS]
#   SECONDS: time per target (default 30); RUNS: stop a target sooner, after that many
#   executions (0: no limit). Crashes land in BUILD_DIR/fuzz-out/<target>/; a summary line per
#   target gives executions, coverage and findings. Exits 1 when any target found something.
#   JOBS (default 6) bounds the targets run at once; TARGETS names a subset.
set -uo pipefail
build=${1:?build dir}
seconds=${2:-30}
runs=${3:-0}
jobs=${JOBS:-6}
root="$(cd "$(dirname "$0")/.." && pwd)"
fixtures=${VLDUNARC_FIXTURES:-$root/../shared/fixtures}
out="$build/fuzz-out"
mkdir -p "$out"
# Targets write their files under TMPDIR: memory-backed when the system has it.
base=${TMPDIR:-/tmp}
[ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/vldfuzzrun.XXXXXX")
trap 'rm -rf "$work"' EXIT
seeds="$work/streams"
[ -d "$fixtures" ] && python3 "$root/scripts/fuzz-seeds.py" "$fixtures" "$seeds" >/dev/null
cat "$root"/fuzz/dict/*.dict >"$work/all.dict"

dict_of() {
  case $1 in
    zip_reader_fuzz|inflate_fuzz|implode_fuzz|shrink_fuzz|reduce_fuzz) echo "$root/fuzz/dict/zip.dict" ;;
    arc_reader_fuzz|squeeze_fuzz|crush_fuzz|dyn_lzw_fuzz|old_crunch_fuzz) echo "$root/fuzz/dict/arc.dict" ;;
    lha_reader_fuzz|lha_fuzz) echo "$root/fuzz/dict/lha.dict" ;;
    *) echo "$work/all.dict" ;;
  esac
}

# Archive targets take whole files; codec targets learn most from the first few blocks.
maxlen_of() {
  case $1 in
    archive_fuzz|scan_fuzz|*_reader_fuzz) echo 65536 ;;
    *) echo 2048 ;;
  esac
}

run_one() {
  local t=$1 bin="$build/fuzz/$1" corpus="$out/$1/corpus"
  mkdir -p "$corpus" "$out/$t/crashes"
  case $t in
    archive_fuzz|scan_fuzz|*_reader_fuzz)
      [ -d "$fixtures" ] && find "$fixtures" -type f \( -iname '*.zip' -o -iname '*.arc' -o -iname '*.pak' \
        -o -iname '*.lzh' -o -iname '*.lha' -o -iname '*.exe' -o -iname '*.com' \) -exec cp -n {} "$corpus/" \; ;;
    *) [ -d "$seeds/$t" ] && cp -n "$seeds/$t"/* "$corpus/" ;;
  esac
  [ -d "$root/fuzz/regress/$t" ] && cp -n "$root/fuzz/regress/$t"/* "$corpus/" 2>/dev/null
  local tmp="$work/tmp-$t"
  mkdir -p "$tmp"
  local limit=(-max_total_time="$seconds")
  [ "$runs" != 0 ] && limit+=(-runs="$runs")
  TMPDIR="$tmp" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:malloc_context_size=2:quarantine_size_mb=16 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$bin" "${limit[@]}" -dict="$(dict_of "$t")" -max_len="$(maxlen_of "$t")" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/$t/crashes/" -print_final_stats=1 "$corpus" >"$out/$t/log" 2>&1
  local rc=$?
  local stats
  stats=$(grep -aE '^#[0-9]+' "$out/$t/log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')
  local execs
  execs=$(grep -aoE 'stat::number_of_executed_units: [0-9]+' "$out/$t/log" | grep -oE '[0-9]+$')
  local found
  found=$(find "$out/$t/crashes" -type f | wc -l)
  printf '%-16s rc=%d execs=%s %s findings=%d\n' "$t" "$rc" "${execs:-?}" "${stats:-}" "$found"
}

targets=()
if [ -n "${TARGETS:-}" ]; then
  read -ra targets <<<"$TARGETS"
else
  for b in "$build"/fuzz/*_fuzz; do [ -x "$b" ] && targets+=("$(basename "$b")"); done
fi
status=0
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_one "$t" &
done
wait
for t in "${targets[@]}"; do
  [ -n "$(find "$out/$t/crashes" -type f 2>/dev/null)" ] && status=1
done
exit $status

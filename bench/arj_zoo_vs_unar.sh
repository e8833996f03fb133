#!/usr/bin/env bash
# arj_zoo_vs_unar.sh BUILD_DIR [RUNS]: whole-process times of `vldunarc test` against unar's
# `lsar -t` on the ARJ and ZOO fixtures that both read, and on larger ARJ archives of every
# method made here with the ARJ archiver (when it is installed) from this tree's sources.
# Prints hyperfine's medians for both commands of each archive, measured in one run, then
# the goal (unar at least 2x slower), timed interleaved: each round runs both commands once,
# one right after the other, and the ratio shown is the median of the rounds' ratios.
set -euo pipefail
export LC_ALL=C
BUILD=$(cd "${1:-build}" && pwd)
RUNS=${2:-20}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
FIX=${VLDUNARC_FIXTURES:-$ROOT/../shared/fixtures}/real/dos
TOOL=$BUILD/vldunarc
[ -x "$TOOL" ] || { echo "no tool at $TOOL" >&2; exit 2; }
command -v lsar >/dev/null || { echo "lsar (Debian's unar) is needed" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 2; }
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT

archives=()
for name in ur_stored.arj ur_method1.arj ur_method2.arj ur_method3.arj ur_method4.arj \
            ur_default.zoo ur_high_per.zoo ur_store.zoo; do
  [ -f "$FIX/$name" ] && archives+=("$FIX/$name")
done
if command -v arj >/dev/null; then
  # About 4 MB of text: the sources, four times over under different names.
  mkdir -p "$SCRATCH/src"
  for i in 1 2 3 4; do cat "$ROOT"/src/*/*.cpp > "$SCRATCH/src/part$i.txt"; done
  for m in 1 4; do
    (cd "$SCRATCH" && arj a -m$m -y "big-m$m.arj" src >/dev/null)
    archives+=("$SCRATCH/big-m$m.arj")
  done
fi

echo "| archive | vldunarc test (ms) | lsar -t (ms) | lsar / vldunarc |"
echo "|---|---|---|---|"
for a in "${archives[@]}"; do
  hyperfine -N --style none --runs "$RUNS" --warmup 3 -i --export-json "$SCRATCH/r.json" \
    "$TOOL test $a" "lsar -t $a" >/dev/null 2>&1
  python3 - "$SCRATCH/r.json" "$(basename "$a")" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, peer = r[0]["median"], r[1]["median"]
print(f"| {sys.argv[2]} | {ours * 1e3:.2f} | {peer * 1e3:.2f} | {peer / ours:.1f}x |")
PY
done

echo
echo "| goal | archive | rounds | median ratio | goal met |"
echo "|---|---|---|---|---|"
for a in "${archives[@]}"; do
  python3 - "$TOOL test $a" "lsar -t $a" "$(basename "$a")" "$RUNS" <<'PY'
import shlex, statistics, subprocess, sys, time
ours, peer, name, runs = sys.argv[1:5]
def once(cmd):
    t = time.perf_counter()
    subprocess.run(shlex.split(cmd), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return time.perf_counter() - t
for _ in range(2):
    once(ours); once(peer)
ratios = []
for i in range(max(int(runs), 5)):
    if i % 2 == 0:
        a = once(ours); b = once(peer)
    else:
        b = once(peer); a = once(ours)
    ratios.append(b / a)
r = statistics.median(ratios)
print(f"| >= 2x | {name} | {len(ratios)} | {r:.1f}x | {'yes' if r >= 2 else 'NO'} |")
PY
done

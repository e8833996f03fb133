#!/usr/bin/env bash
# end_to_end.sh BUILD_DIR [RUNS]: whole-process times of `vldunarc test` against the peer
# tools on the same benchmark archives, in one run, with hyperfine. Builds the corpus with
# the shared script into BUILD_DIR/corpus the first time. Prints a markdown table with each
# command's median time (hyperfine, no shell, output discarded), output rate and its time
# divided by vldunarc's on the same archive, then the speed goals timed interleaved.
set -euo pipefail
export LC_ALL=C
BUILD=$(cd "${1:-build-bench}" && pwd)
RUNS=${2:-10}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SHARED=${VLDUNARC_SHARED:-$ROOT/../shared}
CORPUS=$BUILD/corpus
TOOL=$BUILD/vldunarc
[ -x "$TOOL" ] || { echo "no tool at $TOOL" >&2; exit 2; }
if [ ! -f "$CORPUS/lh5.lzh" ]; then
  if [ ! -f "$SHARED/bench/make-bench-corpus.sh" ]; then
    echo "end_to_end.sh needs $SHARED/bench/make-bench-corpus.sh to build its corpus" >&2
    echo "(check out the shared tree beside this one, or set VLDUNARC_SHARED)" >&2
    exit 2
  fi
  bash "$SHARED/bench/make-bench-corpus.sh" "$CORPUS" >/dev/null
fi
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT

content() {  # uncompressed bytes, as the tool lists them
  "$TOOL" list --json "$1" | python3 -c 'import json,sys
print(sum(json.loads(l).get("unpackedSize", 0) for l in sys.stdin if l.startswith("{")))'
}

median() {   # COMMAND: median wall seconds over RUNS runs after two warm-ups, no shell in between
  hyperfine -N --style none --runs "$RUNS" --warmup 2 -i --export-json "$SCRATCH/r.json" "$1" >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$SCRATCH/r.json"
}

echo "| archive | command | median s | MB/s out | vldunarc speed-up |"
echo "|---|---|---|---|---|"
row() {      # ARCHIVE COMMAND [TIME]
  local a=$1 cmd=${2//\{\}/$1} t=${3:-}
  [ -n "$t" ] || t=$(median "$cmd")
  python3 -c 'import sys
n, t, base, name, cmd = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), sys.argv[4], sys.argv[5]
print(f"| {name} | `{cmd}` | {t:.3f} | {n / t / 1e6:.0f} | {t / base:.2f}x |")' \
    "$(content "$a")" "$t" "$BASE" "$(basename "$a")" "${2//\{\}/$(basename "$a")}"
}
for name in zip-6.zip zip-1.zip zip-9.zip crunch.arc squash.arc squeeze.arc lh5.lzh; do
  a=$CORPUS/$name
  [ -f "$a" ] || continue
  BASE=$(median "$TOOL test $a")
  row "$a" "$TOOL test {}" "$BASE"
  case $name in
    *.zip) for c in 'bsdtar -xOf {}' '7z t -bd {}' 'unzip -tq {}'; do row "$a" "$c"; done ;;
    *.arc) for c in 'arc t {}' 'nomarch -t {}'; do row "$a" "$c"; done ;;
    *.lzh) for c in 'bsdtar -xOf {}' '7z t -bd {}' 'lhasa t {}'; do row "$a" "$c"; done ;;
  esac
done
# The old ZIP methods: the largest real archives of each, against unzip (which skips the
# reduced entries it cannot decode, so those rows time its listing, not a decode).
FIX=${VLDUNARC_FIXTURES:-$SHARED/fixtures}/real/zip
for name in sc_shrink.zip sc_implode.zip pkz90_reduce4.zip; do
  a=$FIX/$name
  [ -f "$a" ] || continue
  BASE=$(median "$TOOL test $a")
  row "$a" "$TOOL test {}" "$BASE"
  row "$a" 'unzip -tq {}'
done
# The goals, timed interleaved: each round runs vldunarc and the peer once each, one right
# after the other, so that a change of load on a shared machine hits both sides alike; the
# ratio shown is the median of the rounds' ratios (peer time / vldunarc time).
echo
echo "| goal | archive | peer | rounds | median ratio | goal met |"
echo "|---|---|---|---|---|---|"
goal() {     # ARCHIVE PEER-COMMAND TARGET
  local a=$CORPUS/$1
  [ -f "$a" ] || return 0
  python3 - "$TOOL test $a" "${2//\{\}/$a}" "$3" "$1" "$2" "$RUNS" <<'PY'
import shlex, statistics, subprocess, sys, time
ours, peer, target, name, shown, runs = sys.argv[1:7]
def once(cmd):
    t = time.perf_counter()
    subprocess.run(shlex.split(cmd), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return time.perf_counter() - t
for _ in range(2):
    once(ours); once(peer)
rounds = max(int(runs), 5)
ratios = []
for i in range(rounds):
    a, b = (once(ours), once(peer)) if i % 2 == 0 else tuple(reversed((once(peer), once(ours))))
    ratios.append(b / a)
r = statistics.median(ratios)
print(f"| >= {target}x | {name} | `{shown.split()[0]}` | {rounds} | {r:.2f}x | {'yes' if r >= float(target) else 'NO'} |")
PY
}
goal zip-6.zip 'bsdtar -xOf {}' 1.5
goal lh5.lzh 'bsdtar -xOf {}' 1.5
goal crunch.arc 'arc t {}' 2
goal squash.arc 'arc t {}' 2

# The scanners of `vldunarc scan` against a process per entry (needs clamd, clamdscan, yara).
echo
bash "$ROOT/bench/scan_bench.sh" "$BUILD" || echo "scan_bench.sh could not run (see above)"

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
goal zip-6.zip 'bsdtar -xOf {}' 2.2
goal zip-1.zip 'bsdtar -xOf {}' 2.2
goal zip-9.zip 'bsdtar -xOf {}' 2.2
goal lh5.lzh 'bsdtar -xOf {}' 2.0
goal crunch.arc 'arc t {}' 2
goal squash.arc 'arc t {}' 2
goal squeeze.arc 'arc t {}' 2

# Many small entries, the scanner's path and start-up: ZIPs of 1,000 and 15,000 small
# deflated entries (slices of the GPL texts, made here with Python's zipfile at level 6) and
# a one-entry ZIP. A ratio row runs its two commands in turn, RUNS rounds but at least 11
# (medians); a start-up row times each command with hyperfine, 500 runs, no shell. Peak
# resident sizes from one more run of each under /usr/bin/time.
SMALL=$CORPUS/small
if [ ! -f "$SMALL/one.zip" ]; then
  mkdir -p "$SMALL"
  python3 - "$SMALL" <<'PY'
import random, sys, zipfile
out = sys.argv[1]
text = b"".join(open(f"/usr/share/common-licenses/{n}", "rb").read() for n in ("GPL-3", "GPL-2"))
for count in (1000, 15000):
    rng = random.Random(count)
    with zipfile.ZipFile(f"{out}/small-{count}.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for i in range(count):
            size = rng.randint(200, 4000)
            at = rng.randint(0, len(text) - size)
            z.writestr(f"d{i // 100:03d}/f{i:05d}.txt", text[at:at + size])
with zipfile.ZipFile(f"{out}/one.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("one.txt", b"one entry\n")
PY
fi
rss() {      # COMMAND: peak resident KB of one run
  /usr/bin/time -f %M -o "$SCRATCH/rss" $1 >/dev/null 2>&1 || true
  tail -1 "$SCRATCH/rss"
}
echo
echo "| what | archive | ours | median ms | against | median ms | ratio | goal | met | peak RSS KB (ours / against) |"
echo "|---|---|---|---|---|---|---|---|---|---|"
pair() {     # WHAT ARCHIVE OURS AGAINST GOAL: ge:X (X times as fast), le:X (at most X times its time), ms:X
  local r1 r2
  r1=$(rss "$3")
  r2=$(rss "$4")
  python3 - "$@" "$RUNS" "$r1" "$r2" "$SCRATCH" <<'PY'
import json, os, shlex, statistics, subprocess, sys, time
what, archive, ours, against, goal, runs, rss1, rss2, scratch = sys.argv[1:10]
kind, bound = goal.split(":")
def once(cmd):
    t = time.perf_counter()
    subprocess.run(shlex.split(cmd), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return time.perf_counter() - t
if kind == "ms":
    out = os.path.join(scratch, "start.json")
    subprocess.run(["hyperfine", "-N", "--style", "none", "--warmup", "50", "--runs", "500", "--export-json", out,
                    ours, against], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    ma, mb = (r["median"] for r in json.load(open(out))["results"])
else:
    for _ in range(3):
        once(ours); once(against)
    a, b = [], []
    for i in range(max(int(runs), 11)):
        if i % 2 == 0:
            a.append(once(ours)); b.append(once(against))
        else:
            b.append(once(against)); a.append(once(ours))
    ma, mb = statistics.median(a), statistics.median(b)
if kind == "ge":
    r, shown, met = mb / ma, f">= {bound}x as fast", mb / ma >= float(bound)
elif kind == "le":
    r, shown, met = ma / mb, f"<= {bound}x its time", ma / mb <= float(bound)
else:
    r, shown, met = ma / mb, f"<= {bound} ms", ma * 1e3 <= float(bound)
def short(cmd):
    return " ".join(os.path.basename(w) if "/" in w else w for w in shlex.split(cmd))
print(f"| {what} | {os.path.basename(archive)} | `{short(ours)}` | {ma * 1e3:.2f} | `{short(against)}` | {mb * 1e3:.2f} | "
      f"{r:.2f}x | {shown} | {'yes' if met else 'NO'} | {rss1} / {rss2} |")
PY
}
for n in 1000 15000; do
  a=$SMALL/small-$n.zip
  pair "many small entries" "$a" "$TOOL test $a" "bsdtar -xOf $a" ge:1.8
done
pair "the scanner's path" "$CORPUS/zip-6.zip" "$TOOL scan --strict $CORPUS/zip-6.zip" "$TOOL test --strict $CORPUS/zip-6.zip" le:1.2
pair "the scanner's path" "$SMALL/small-15000.zip" "$TOOL scan --strict $SMALL/small-15000.zip" \
  "$TOOL test --strict $SMALL/small-15000.zip" le:1.5
pair "start-up" "" "$TOOL --version" "/bin/true" ms:1.2
pair "start-up" "$SMALL/one.zip" "$TOOL test $SMALL/one.zip" "/bin/true" ms:1.2

# The scanners of `vldunarc scan` against a process per entry (needs clamd, clamdscan, yara).
echo
bash "$ROOT/bench/scan_bench.sh" "$BUILD" || echo "scan_bench.sh could not run (see above)"

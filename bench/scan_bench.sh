#!/usr/bin/env bash
# scan_bench.sh BUILD_DIR [COPIES] [JOBS]: entries per second of `vldunarc scan` with its
# in-process scanners against a process per entry, over one collection-sized tree:
#   --clamd SOCKET                      against --exec 'clamdscan --fdpass {}'
#   --yara RULES                        against --exec 'yara RULES {}'
# The tree is COPIES (default 4) copies of the fixture corpus's real archives plus the nested
# example; clamd runs on a private socket with examples/marker.hdb as its only database, and
# the rules are examples/marker.yar, so nothing is downloaded. Every run is --recursive with
# -j JOBS (default 8); each command is timed once after a warm-up. Prints a markdown table.
set -euo pipefail
export LC_ALL=C
BUILD=$(cd "${1:-build-bench}" && pwd)
COPIES=${2:-4}
JOBS=${3:-8}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SHARED=${VLDUNARC_SHARED:-$ROOT/../shared}
FIXTURES=${VLDUNARC_FIXTURES:-$SHARED/fixtures}
TOOL=$BUILD/vldunarc
[ -x "$TOOL" ] || { echo "no tool at $TOOL" >&2; exit 2; }
[ -d "$FIXTURES/real" ] || { echo "scan_bench.sh needs the fixture corpus at $FIXTURES" >&2; exit 2; }
CLAMD=$(command -v clamd || echo /usr/sbin/clamd)
[ -x "$CLAMD" ] || { echo "scan_bench.sh needs clamd (clamav-daemon)" >&2; exit 2; }
for t in clamdscan yara; do command -v $t >/dev/null || { echo "scan_bench.sh needs $t" >&2; exit 2; }; done

W=$(mktemp -d /tmp/vld-scanbench-XXXXXX)
CLAMD_PID=
cleanup() { [ -n "$CLAMD_PID" ] && kill "$CLAMD_PID" 2>/dev/null; wait 2>/dev/null; rm -rf "$W"; }
trap cleanup EXIT

for i in $(seq 1 "$COPIES"); do
  mkdir -p "$W/tree/$i"
  cp -r "$FIXTURES/real/." "$W/tree/$i/"
  cp "$ROOT/examples/nested.zip" "$W/tree/$i/"
done

mkdir -p "$W/db"
cp "$ROOT/examples/marker.hdb" "$W/db/"
cat >"$W/clamd.conf" <<CONF
LocalSocket $W/clamd.sock
DatabaseDirectory $W/db
Foreground yes
LogFile $W/clamd.log
TemporaryDirectory $W
MaxThreads 16
CONF
"$CLAMD" -c "$W/clamd.conf" >/dev/null 2>&1 &
CLAMD_PID=$!
for _ in $(seq 1 300); do
  [ -S "$W/clamd.sock" ] && clamdscan --config-file="$W/clamd.conf" --ping 1 >/dev/null 2>&1 && break
  sleep 0.1
done
RULES=$ROOT/examples/marker.yar

run() {  # NAME ARGS...: one warm-up, then one timed run; prints "entries seconds"
  "$TOOL" scan --json -q --recursive -j "$JOBS" "${@:2}" -r "$W/tree" >/dev/null 2>&1 || true
  local start end
  start=$(date +%s.%N)
  "$TOOL" scan --json -q --recursive -j "$JOBS" "${@:2}" -r "$W/tree" 2>/dev/null | tail -1 >"$W/$1.json" || true
  end=$(date +%s.%N)
  python3 -c 'import json,sys
s = json.load(open(sys.argv[1]))
print(s["entries"] + s["wholeFiles"], float(sys.argv[3]) - float(sys.argv[2]), s["finds"])' "$W/$1.json" "$start" "$end"
}

read -r n1 t1 f1 < <(run clamd --clamd "$W/clamd.sock")
read -r n2 t2 f2 < <(run clamdscan --exec "clamdscan --config-file='$W/clamd.conf' --fdpass --no-summary {}")
read -r n3 t3 f3 < <(run yara --yara "$RULES")
read -r n4 t4 f4 < <(run yaracmd --exec "out=\$(yara '$RULES' {}) || exit 2; [ -z \"\$out\" ] || exit 1")
echo "| scanner | entries and files scanned | finds | seconds | entries/s | in-process speed-up |"
echo "|---|---|---|---|---|---|"
python3 - "$n1" "$t1" "$f1" "$n2" "$t2" "$f2" "$n3" "$t3" "$f3" "$n4" "$t4" "$f4" <<'PY'
import sys
v = sys.argv[1:]
rows = [("`--clamd SOCKET`", 0), ("`--exec 'clamdscan --fdpass {}'`", 3), ("`--yara RULES`", 6),
        ("`--exec 'yara RULES {}'`", 9)]
rate = lambda i: int(v[i]) / float(v[i + 1])
for k, (name, i) in enumerate(rows):
    peer = rows[k + 1][1] if k % 2 == 0 else None
    up = f"{rate(i) / rate(peer):.1f}x" if peer is not None else ""
    print(f"| {name} | {v[i]} | {v[i + 2]} | {float(v[i + 1]):.2f} | {rate(i):.0f} | {up} |")
PY

#!/usr/bin/env bash
# Makes the sample archives in examples/ from the text files in examples/src/ with Debian's
# archivers: Info-ZIP zip (package zip), arc 5.21q (arc) and jlha (jlha-utils; its command is
# lha), and the nested example with its hash signature (python3 makes the marker's text).
# Every file gets one fixed time stamp, so zip's and jlha's output is the same on every
# run; arc pads name fields with whatever memory held, so its bytes may differ, never its content.
#   scripts/make-examples.sh [OUTDIR]    (default: examples/ beside this script's folder)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SRC=$ROOT/examples/src
OUT=$(mkdir -p "${1:-$ROOT/examples}" && cd "${1:-$ROOT/examples}" && pwd)
STAMP="2024-05-01 12:00:00"

for tool in zip arc lha; do
  command -v "$tool" >/dev/null || { echo "make-examples: $tool not found (apt-get install zip arc jlha-utils)" >&2; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp -R "$SRC/." "$WORK/"
export TZ=UTC
find "$WORK" -type d -exec chmod 755 {} +
find "$WORK" -type f -exec chmod 644 {} +
find "$WORK" -exec touch -h -d "$STAMP" {} +
cd "$WORK"

rm -f "$OUT/sample.zip" "$OUT/sample.arc" "$OUT/sample.lzh" "$OUT/nested.zip" "$OUT/marker.hdb"
# ZIP: readme.txt stored, keeper.txt deflated, then the notes/ directory entry and its file.
zip -q -X -0 "$OUT/sample.zip" readme.txt
zip -q -X -9 "$OUT/sample.zip" keeper.txt
zip -q -X -r "$OUT/sample.zip" notes
# ARC keeps no directories and only 8.3 names (arc asks, over and over even at end of input,
# about a longer one): the three files side by side; arc picks each one's method.
cp notes/evening.txt evening.txt
touch -d "$STAMP" evening.txt
timeout 60 arc an "$OUT/sample.arc" readme.txt keeper.txt evening.txt </dev/null >/dev/null
# LHA: header level 1, -lh5- (jlha stores what does not shrink as -lh0-).
lha a1o5q "$OUT/sample.lzh" readme.txt keeper.txt notes/evening.txt >/dev/null

# The nested demo: a harmless marker file, squashed by arc (method 9), stored in an LHA
# archive, stored in a ZIP archive. A scanner given the ZIP alone does not see the marker;
# a hash signature of it (MD5:size:name, a signature file a scanner reads with -d) lets one
# that is handed every extracted layer find it.
mkdir nested && cd nested
python3 - <<'PY'
import random
rng = random.Random(20240501)
words = ["marker", "harmless", "nested", "layer", "archive", "entry", "text", "scanner", "found",
         "inside", "squashed", "stored", "example", "vldunarc", "line", "data"]
with open("MARKER.TXT", "w", newline="\r\n") as f:
    f.write("This harmless file stands for a detection three archives deep.\n")
    for i in range(900):
        f.write(" ".join(rng.choice(words) for _ in range(rng.randint(3, 7))) + "\n")
with open("README.TXT", "w", newline="\r\n") as f:
    f.write("Outer layer of the nested example archive.\n")
PY
touch -d "$STAMP" MARKER.TXT README.TXT
timeout 60 arc aq INNER.ARC MARKER.TXT </dev/null >/dev/null
touch -d "$STAMP" INNER.ARC
# jlha stores what does not shrink (-lh0-): squashed data does not.
lha a1o5q MIDDLE.LZH INNER.ARC >/dev/null
touch -d "$STAMP" MIDDLE.LZH
zip -q -X -0 "$OUT/nested.zip" README.TXT MIDDLE.LZH
echo "$(md5sum MARKER.TXT | cut -d' ' -f1):$(stat -c %s MARKER.TXT):Vldunarc.Example.Marker" > "$OUT/marker.hdb"
cd ..

chmod 644 "$OUT/sample.zip" "$OUT/sample.arc" "$OUT/sample.lzh" "$OUT/nested.zip" "$OUT/marker.hdb"
touch -d "$STAMP" "$OUT/sample.zip" "$OUT/sample.arc" "$OUT/sample.lzh" "$OUT/nested.zip"
ls -l "$OUT/sample.zip" "$OUT/sample.arc" "$OUT/sample.lzh" "$OUT/nested.zip" "$OUT/marker.hdb"

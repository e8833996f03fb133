#!/usr/bin/env bash
# Makes -lh1-, -lzs- and -lz5- archives with Debian's jlha library (jlha-utils), whose
# command line only writes -lh5- to -lh7-, through a small Java program compiled here.
# Usage: make-lha-family-fixtures.sh OUTDIR
# OUTDIR receives src/ (the original files) and one archive per method: lh1.lzh, lzs.lzs,
# lz5.lzs, each holding every file of src/ with level-1 headers. The directory is built
# beside OUTDIR and renamed into place, so a reader never sees half of it; an OUTDIR that
# already exists is left as it is.
set -euo pipefail
out=${1:?usage: make-lha-family-fixtures.sh OUTDIR}
[ -d "$out" ] && exit 0
jar=/usr/share/java/jlha.jar
command -v javac >/dev/null && command -v java >/dev/null && [ -r "$jar" ] || {
  echo "make-lha-family-fixtures: needs javac, java and $jar (jlha-utils)" >&2
  exit 77
}
parent=$(dirname "$out")
mkdir -p "$parent"
work=$(mktemp -d "$parent/.lha-family.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src" "$work/java"

# Contents: text, a program, long runs, short and empty files, and base64 of bytes without
# pattern (from a fixed seed), which uses many symbols evenly.
head -c 40000 /usr/share/common-licenses/GPL-3 > "$work/src/gpl3.txt"
head -c 150000 "$(command -v bash)" > "$work/src/bash.bin"
{ head -c 5000 /dev/zero; printf 'x%.0s' $(seq 1 3000); head -c 5000 /dev/zero | tr '\0' ' '; } > "$work/src/runs.bin"
printf 'a' > "$work/src/one.txt"
: > "$work/src/empty.txt"
printf 'abcabcabcabc hello hello hello\n' > "$work/src/short.txt"
(openssl enc -aes-128-ctr -nosalt -pass pass:lha-family -pbkdf2 -in /dev/zero 2>/dev/null || true) | head -c 60000 | base64 > "$work/src/noise64.txt"

cat > "$work/java/MakeArchive.java" <<'JAVA'
import java.io.*;
import jp.gr.java_conf.dangan.util.lha.*;

// MakeArchive METHOD ARCHIVE FILE...: one archive, every file compressed with METHOD.
public class MakeArchive {
    public static void main(String[] args) throws IOException {
        try (LhaOutputStream out = new LhaOutputStream(new FileOutputStream(args[1]))) {
            for (int i = 2; i < args.length; i++) {
                File f = new File(args[i]);
                LhaHeader h = new LhaHeader(f.getName());
                h.setCompressMethod(args[0]);
                h.setHeaderLevel(1);
                h.setOriginalSize(f.length());
                out.putNextEntry(h);
                try (InputStream in = new FileInputStream(f)) {
                    in.transferTo(out);
                }
                out.closeEntry();
            }
        }
    }
}
JAVA
javac -nowarn -cp "$jar" -d "$work/java" "$work/java/MakeArchive.java"
files=(gpl3.txt bash.bin runs.bin one.txt empty.txt short.txt noise64.txt)
for m in lh1:lh1.lzh lzs:lzs.lzs lz5:lz5.lzs; do
  (cd "$work/src" && java -cp "$jar:$work/java" MakeArchive "-${m%%:*}-" "$work/${m#*:}" "${files[@]}")
done
rm -rf "$work/java"
mv -T "$work" "$out" 2>/dev/null || true  # another run got there first: keep its copy

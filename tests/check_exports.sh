#!/usr/bin/env bash
# The shared library exports the C API and nothing else.
set -euo pipefail
want="ArchiveClose ArchiveGetInfo ArchiveOpen ArchiveOpenFd ArchiveOpenMemory DosDateTimeToUnix EntryExtract EntryGetInfo EntryRead IsCompressedExtension LibraryGetVersion MethodGetName StatusGetText ZipCleanup ZipInit ZipProcessFile"
got=$(nm -D --defined-only "$1" | awk '$2 ~ /^[TtDdBbRrWwVv]$/ {print $3}' | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | sed 's/@.*//' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$got" != "$want" ]; then
  echo "exported: $got"
  echo "expected: $want"
  exit 1
fi
echo "exports: ok"

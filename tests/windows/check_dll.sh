#!/usr/bin/env bash
# VLDUNARC.DLL as a scanner loads it: a 32-bit DLL whose export table holds exactly the four
# decorated names, importing nothing but DLLs that every Windows system has.
set -euo pipefail
dll=$1
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
dump=$("$objdump" -p "$dll")
grep -q 'file format pei-i386' <<<"$dump" || { echo "not a 32-bit x86 DLL: $dll"; exit 1; }
want="_IsCompressedExtension@4 _ZipCleanup@0 _ZipInit@0 _ZipProcessFile@4"
got=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | awk '/^\t\[/ {print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$got" != "$want" ]; then
  echo "exported: $got"
  echo "expected: $want"
  exit 1
fi
system="advapi32.dll kernel32.dll msvcrt.dll ntdll.dll user32.dll"
status=0
for name in $(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump"); do
  if ! grep -qw -- "$name" <<<"$system"; then
    echo "imports a DLL that is not part of the system: $name"
    status=1
  fi
done
[ $status -eq 0 ] && echo "exports and imports: ok"
exit $status

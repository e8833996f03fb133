#!/usr/bin/env bash
# Each layer's library compiles with only its own and lower include folders: a file that
# includes a header of a higher layer fails to build, one that includes its own or a lower
# layer's header builds. Arguments: the C++ compiler, then one "layer=dir:dir:..." per
# library, holding the include directories that library compiles with.
set -uo pipefail
cxx=$1
shift
declare -A dirs
for arg in "$@"; do dirs[${arg%%=*}]=${arg#*=}; done

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT

# layer, header, whether it must build
cases="
codecs codecs/codec.h yes
codecs host/memory.h yes
codecs base/records.h no
codecs decode/decode.h no
codecs formats/readers.h no
codecs vldunarc.h no
host host/platform.h yes
host codecs/codec.h no
host base/records.h no
base base/records.h yes
base base/archive_io.h yes
base codecs/codec.h no
base formats/readers.h no
base handles/handle_table.h no
formats formats/readers.h yes
formats decode/decode.h no
formats codecs/codec.h no
formats handles/handle_table.h no
decode decode/decode.h yes
decode check/crc.h yes
decode codecs/codec.h yes
decode formats/zip_reader.h no
decode base/records.h no
decode handles/handle_table.h no
check check/crc.h yes
check base/records.h no
check codecs/codec.h no
formats check/crc.h yes
handles handles/handle_table.h yes
handles decode/decode.h yes
"
failures=0
while read -r layer header builds; do
  [ -z "$layer" ] && continue
  if [ -z "${dirs[$layer]:-}" ]; then
    echo "no include directories given for $layer"
    failures=$((failures + 1))
    continue
  fi
  flags=()
  IFS=: read -ra list <<<"${dirs[$layer]}"
  for d in "${list[@]}"; do [ -n "$d" ] && flags+=("-I$d"); done
  printf '#include "%s"\n' "$header" >"$probe/probe.cpp"
  if "$cxx" -std=c++20 -fsyntax-only "${flags[@]}" "$probe/probe.cpp" 2>"$probe/err"; then
    got=yes
  else
    got=no
    # Refused for the right reason: the header is not found, not some other error.
    if [ "$builds" = no ] && ! grep -q -F -e "error: $header: No such file" -e "'$header' file not found" "$probe/err"; then
      echo "$layer including $header failed for another reason:"
      cat "$probe/err"
      failures=$((failures + 1))
      continue
    fi
  fi
  if [ "$got" != "$builds" ]; then
    echo "$layer including $header: builds=$got, expected $builds"
    [ "$got" = no ] && cat "$probe/err"
    failures=$((failures + 1))
  fi
done <<<"$cases"
[ "$failures" -eq 0 ] && echo "layers: ok"
exit $((failures > 0))

#!/usr/bin/env bash
# Makes the archive sets the codec tests read that need Java and jlha-utils, once, into the
# build directory: lha-family-fixtures (make-lha-family-fixtures.sh) and wide-window-fixtures
# (make-wide-window-fixtures.sh). ctest runs it before the codec tests, so that tests running
# in parallel never start the Java build side by side.
# Usage: make-jlha-fixtures.sh BUILDDIR
# Exits 77 (a skip) when a set cannot be made here for want of its tools; the tests that read
# it then skip as well.
set -uo pipefail
build=${1:?usage: make-jlha-fixtures.sh BUILDDIR}
here=$(dirname "$0")
result=0
for set in lha-family wide-window; do
  bash "$here/make-$set-fixtures.sh" "$build/$set-fixtures"
  rc=$?
  if [ "$rc" -eq 77 ]; then
    [ "$result" -eq 0 ] && result=77
  elif [ "$rc" -ne 0 ]; then
    echo "make-jlha-fixtures: make-$set-fixtures.sh failed ($rc)" >&2
    result=$rc
  fi
done
exit "$result"

#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, when missing.
set -euo pipefail
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libdeflate-dev
          liblhasa-dev libcli11-dev nlohmann-json3-dev libssl-dev zip unzip clamav)
if [ "${VLD_BENCH_PEERS:-0}" = 1 ]; then
  packages+=(libarchive-tools p7zip-full nomarch arc lhasa jlha-utils hyperfine)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "setup-deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# clamav without its recommends: the demo and its test use a signature file of our own, and
# the database updater would only try to download one.
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, when missing.
set -euo pipefail
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libdeflate-dev
          liblhasa-dev libcli11-dev nlohmann-json3-dev libssl-dev zip unzip clamav
          clamav-daemon clamdscan libyara-dev yara
          # Java and jlha make the codec tests' -lh1- to -lh7- sets; 7z the deflate64 ones.
          p7zip-full clang default-jdk-headless jlha-utils
          arj)  # arj makes the ARJ reader's test archives
if [ "${VLD_BENCH_PEERS:-0}" = 1 ]; then
  packages+=(libarchive-tools p7zip-full nomarch arc lhasa jlha-utils hyperfine unar time)
fi
# The 32-bit Windows build: the cross compilers, GoogleTest's sources and zlib for them.
if [ "${VLD_WINDOWS:-0}" = 1 ]; then
  packages+=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest libz-mingw-w64-dev)
fi
# Running the Windows tests: 32-bit wine, which needs the i386 architecture.
if [ "${VLD_WINE:-0}" = 1 ]; then
  packages+=(wine wine32:i386)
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
if [ "${VLD_WINE:-0}" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
# clamav and clamav-daemon without their recommends: the demo and the tests use a signature
# file of our own (the tests start clamd themselves on a private socket), and the database
# updater would only try to download one.
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs every Debian package the build and the tests need; quick no-op when all are present.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  build-essential cmake make pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 perl
  # foundation library
  libmd-dev
  # RPC runtime and its reference peers
  libtirpc-dev rpcsvc-proto rpcbind
  # movie plug-in
  libxt-dev xvfb x11-utils
  # Windows copy utility: cross compiler and the Win32 it runs on
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"

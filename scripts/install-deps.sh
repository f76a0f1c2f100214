#!/usr/bin/env bash
# Installs every Debian package the build and the tests need; quick no-op when all are present.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  build-essential cmake make pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 perl strace
  # foundation library
  libmd-dev
  # RPC runtime and its reference peers
  libtirpc-dev rpcsvc-proto rpcbind
  # movie plug-in
  libxt-dev xvfb x11-utils
  # Windows copy utility: cross compiler and the Win32 it runs on
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 locales rsync
  # database agents: unixODBC with real drivers, a local PostgreSQL, SQLite under the stand-ins
  unixodbc unixodbc-dev odbcinst libsqliteodbc odbc-postgresql postgresql sqlite3 libsqlite3-dev
  # web configurator: Tcl, [incr Tcl], and the HTTP peers its tests drive
  tcl8.6-dev itcl3-dev curl apache2-utils lighttpd wrk chromium chromium-driver python3-selenium
  # web-log programs: compressed logs, reference analyzers, whois, GIF readers, fonts for the generator
  zlib1g-dev gzip ncompress webalizer goaccess whois giflib-tools libgif-dev python3-pil
  xfonts-75dpi xfonts-100dpi pcf2bdf iproute2 util-linux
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

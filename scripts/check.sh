#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test: unit and process tests under
# AddressSanitizer and UBSan (clang), each fuzz target for a bounded time, and the Windows tests
# under wine. Also builds the plain tree that scripts/main.sh uses, so that command cannot rot.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

cmake -S . -B build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/main -j"$jobs"

cmake -S . -B build/check -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQOR_SANITIZE=ON -DQOR_FUZZ=ON >/dev/null
cmake --build build/check -j"$jobs"
cd build/check
ctest --output-on-failure -j"$jobs" --timeout 900 "$@"

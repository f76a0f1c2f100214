#!/usr/bin/env bash
# Installs what is missing, builds the system, and runs its main job as far as the system is built.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/main -j"$(nproc)"
exec bash scripts/demo.sh build/main

#!/usr/bin/env bash
# The system's main job over a built tree (argument: the build folder).
set -euo pipefail
build=${1:-build/main}
echo "built in $build; no main job yet"

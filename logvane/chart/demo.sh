#!/bin/bash
# Draws the fixture's bar chart with lvchart in its two-argument form (a stub page script
# stands in for the outside one) and prints the GIF's path.
# Usage: logvane/chart/demo.sh BUILD_FOLDER
set -euo pipefail
build=${1:?usage: demo.sh BUILD_FOLDER}
here=$(cd "$(dirname "$0")" && pwd)
program=$build/logvane/chart/lvchart
[ -x "$program" ] || { echo "demo.sh: $program not built" >&2; exit 1; }
work=$build/logvane/chart/demo
rm -rf "$work"
mkdir -p "$work"
cp -r "$here/testdata/out" "$here/testdata/home" "$work/"
mkdir -p "$work/out/gifs"
page=$(LOGVANE_OUT="$work/out/" LOGVANE_HOME="$work/home/" PERL_HOME=/usr/bin/perl STAND_ALONE=1 \
  "$program" report bar.set)
gif=$(printf '%s\n' "$page" | sed -n 's/^arg:\(.*\.gif\)$/\1/p')
[ -n "$gif" ] && [ -s "$work/out/gifs/$gif" ] || { printf '%s\n' "$page" >&2; exit 1; }
echo "$work/out/gifs/$gif"

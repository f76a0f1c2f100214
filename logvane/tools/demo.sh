#!/bin/sh
# Publishes the fixture report-data pair with the comprehensive layout and prints the path of
# the page. Argument: the build folder (the one holding logvane/tools/publisher).
set -e
build=${1:?usage: demo.sh BUILD_FOLDER}
here=$(cd "$(dirname "$0")" && pwd)
publisher="$build/logvane/tools/publisher"
[ -x "$publisher" ] || { echo "demo.sh: no publisher in $build" >&2; exit 1; }
out=$(mktemp -d /tmp/logvane_demo_XXXXXX)
mkdir "$out/tmp"
cp "$here/testdata/demo/run" "$here/testdata/demo/run.txt" "$here/testdata/demo/run.toc" "$out/tmp/"
LOGVANE_OUT="$out/" LOGVANE_CONFIG="$here/testdata/demo/perl.conf" DISPATCHER_URL=/cgi-bin/lvd \
  "$publisher" run demo comprehensive
echo "$out/demo.html"

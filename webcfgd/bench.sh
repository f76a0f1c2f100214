#!/usr/bin/env bash
# Load figures: ab -n 5000 -c 1 against webcfgd and lighttpd serving the same folder (a 1 KB and a
# 10 MB file), pages per second for a small dynamic page, and the interpreter set-up benchmark.
# Argument: a build folder where the `benchmarks` target and webcfgd were built.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
requests=${REQUESTS:-5000}
program="$build/webcfgd/webcfgd"
work=$(mktemp -d)
wpid= lpid=
cleanup() {
  for p in $wpid $lpid; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

mkdir -p "$work/root" "$work/include"
head -c 1024 /dev/urandom > "$work/root/small.bin"
head -c $((10 * 1024 * 1024)) /dev/urandom > "$work/root/large.bin"
printf '<{html <P>[req uri] [var a]</P>}>' > "$work/root/page.html"
: > "$work/include/globals.tcl"
cat > "$work/webcfgd.ini" <<INI
[Startup]
HttpRoot = $work/root
TclInclude = $work/include
HttpPort = 0
INI
(cd "$work" && exec "$program" +internal bench +loglevel 6 +logfile "$work/webcfgd.log") &
wpid=$!
wport=
for _ in $(seq 100); do
  wport=$(sed -n 's/.*started http:\/\/[^:]*:\([0-9]*\).*/\1/p' "$work/webcfgd.log" 2>/dev/null | head -1 || true)
  [ -n "$wport" ] && break
  sleep 0.1
done
lport=$(free_port)
cat > "$work/lighttpd.conf" <<CONF
server.document-root = "$work/root"
server.bind = "127.0.0.1"
server.port = $lport
server.errorlog = "$work/lighttpd.err"
mimetype.assign = ( "" => "application/octet-stream" )
CONF
lighttpd -D -f "$work/lighttpd.conf" &
lpid=$!
sleep 0.5

rate() {  # url -> requests per second
  ab -q -n "$1" -c 1 "$2" 2>/dev/null | sed -n 's/^Requests per second: *\([0-9.]*\).*/\1/p'
}

for file in small.bin large.bin; do
  w=$(rate "$requests" "http://127.0.0.1:$wport/$file")
  l=$(rate "$requests" "http://127.0.0.1:$lport/$file")
  ratio=$(/usr/bin/python3 -c "print(f'{$l/$w:.2f}')")
  echo "$file: webcfgd $w req/s, lighttpd $l req/s, lighttpd/webcfgd $ratio"
done
pages=$((requests / 5))
echo "page.html: webcfgd $(rate "$pages" "http://127.0.0.1:$wport/page.html?a=1") pages/s"
if [ -x "$build/webcfgd/interp_bench" ]; then
  "$build/webcfgd/interp_bench" --benchmark_min_time=0.5 2>/dev/null | grep '^BM_'
fi

#!/usr/bin/env bash
# Load figures of webcfgd beside lighttpd serving the same folder: ab -n 5000 at -c 1 and -c 16 for
# a 1 KB file, a 10 MB file and a dynamic page, the two servers taking turns, and the ratio of
# their times (webcfgd / lighttpd; the goal is at most 1.2 for files, and no page request over 1 s
# at -c 16). Then wrk -t4 -c64 on the 1 KB file with every connection closed after its request
# (`Connection: close`), the servers again taking turns, and the ratio of their median times per
# request (goal: at most 1.2). Then the interpreter set-up benchmark when it was built.
# Argument: a build folder where webcfgd (and, for the last part, the `benchmarks` target) was
# built. REQUESTS (5000) and ROUNDS (3, the median is kept) change the ab part's size; WRK_ROUNDS
# (7) and WRK_SECONDS (5) the wrk part's; AB=0 leaves the ab part out.
# The build machine is shared and loaded: single runs swing widely, which is why the servers
# take turns and medians are kept.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
requests=${REQUESTS:-5000}
rounds=${ROUNDS:-3}
program="$build/webcfgd/webcfgd"
python=/usr/bin/python3
work=$(mktemp -d)
wpid= lpid=
cleanup() {
  for p in $wpid $lpid; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  $python -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_port() {
  for _ in $(seq 100); do
    $python -c "import socket; socket.create_connection(('127.0.0.1', $1)).close()" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  exit 1
}

mkdir -p "$work/root" "$work/include"
head -c 1024 /dev/urandom > "$work/root/small.bin"
head -c $((10 * 1024 * 1024)) /dev/urandom > "$work/root/large.bin"
printf '<{html <P>[req uri] [var a]</P>}>' > "$work/root/page.html"
: > "$work/include/globals.tcl"
wport=$(free_port)
cat > "$work/webcfgd.ini" <<INI
[Startup]
HttpRoot = $work/root
TclInclude = $work/include
HttpPort = $wport
INI
# The default log level: errors only, no access lines (lighttpd below keeps none either).
(cd "$work" && exec "$program" +internal bench +logfile "$work/webcfgd.log") &
wpid=$!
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
wait_port "$wport"
wait_port "$lport"

# ab's figures for one run: total seconds, then the longest request in ms; failures end the run.
measure() {  # concurrency url
  local out
  out=$(ab -q -n "$requests" -c "$1" -s 60 "$2" 2>&1)
  local failed
  failed=$(sed -n 's/^Failed requests: *\([0-9]*\).*/\1/p' <<<"$out")
  local complete
  complete=$(sed -n 's/^Complete requests: *\([0-9]*\).*/\1/p' <<<"$out")
  if [ "${failed:-1}" != 0 ] || [ "${complete:-0}" != "$requests" ]; then
    echo "ab on $2 at -c $1: ${complete:-0} complete, ${failed:-?} failed" >&2
    echo "$out" >&2
    exit 1
  fi
  echo "$(sed -n 's/^Time taken for tests: *\([0-9.]*\).*/\1/p' <<<"$out")" \
       "$(sed -n 's/^ *100% *\([0-9]*\).*/\1/p' <<<"$out")"
}

median() { tr ' ' '\n' | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

verdict=0
if [ "${AB:-1}" != 0 ]; then
printf '%-10s %3s  %10s %8s  %10s %8s  %6s\n' case c "webcfgd s" "max ms" "lighttpd s" "max ms" ratio
for file in small.bin large.bin page.html; do
  for concurrency in 1 16; do
    wt="" wm="" lt="" lm=""
    for _ in $(seq "$rounds"); do
      if [ "$file" = page.html ]; then
        read -r t m < <(measure "$concurrency" "http://127.0.0.1:$wport/page.html?a=1")
        wt+=" $t" wm+=" $m"
        continue
      fi
      read -r t m < <(measure "$concurrency" "http://127.0.0.1:$wport/$file")
      wt+=" $t" wm+=" $m"
      read -r t m < <(measure "$concurrency" "http://127.0.0.1:$lport/$file")
      lt+=" $t" lm+=" $m"
    done
    w=$(median <<<"${wt# }")
    wmax=$(tr ' ' '\n' <<<"${wm# }" | sort -g | tail -1)
    if [ "$file" = page.html ]; then
      printf '%-10s %3s  %10s %8s  %10s %8s  %6s\n' "$file" "$concurrency" "$w" "$wmax" - - -
      if [ "$concurrency" = 16 ] && [ "$wmax" -gt 1000 ]; then verdict=1; fi
      continue
    fi
    l=$(median <<<"${lt# }")
    lmax=$(tr ' ' '\n' <<<"${lm# }" | sort -g | tail -1)
    ratio=$($python -c "print(f'{$w/$l:.2f}')")
    printf '%-10s %3s  %10s %8s  %10s %8s  %6s\n' "$file" "$concurrency" "$w" "$wmax" "$l" "$lmax" "$ratio"
    if $python -c "import sys; sys.exit(0 if $w/$l > 1.2 else 1)"; then verdict=1; fi
  done
done
fi

# wrk's requests per second for one run; socket errors other than none end the run.
wrk_rate() {  # url
  local out
  out=$(wrk -t4 -c64 -d"${WRK_SECONDS:-5}s" -H 'Connection: close' "$1" 2>&1)
  if grep -q 'Non-2xx' <<<"$out"; then
    echo "wrk on $1 got error answers" >&2
    echo "$out" >&2
    exit 1
  fi
  sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p' <<<"$out"
}
wr="" lr=""
for _ in $(seq "${WRK_ROUNDS:-7}"); do
  wr+=" $(wrk_rate "http://127.0.0.1:$wport/small.bin")"
  lr+=" $(wrk_rate "http://127.0.0.1:$lport/small.bin")"
done
w=$(median <<<"${wr# }")
l=$(median <<<"${lr# }")
ratio=$($python -c "print(f'{$l/$w:.2f}')")
echo "wrk -t4 -c64, Connection: close, 1 KB file, ${WRK_ROUNDS:-7} rounds in turns (medians):"
echo "  webcfgd  requests/s: $w   (rounds:$wr)"
echo "  lighttpd requests/s: $l   (rounds:$lr)"
echo "  time ratio webcfgd/lighttpd: $ratio"
if $python -c "import sys; sys.exit(0 if $l/$w > 1.2 else 1)"; then verdict=1; fi

if [ "$verdict" = 0 ]; then
  echo "goals met: files within 1.2x of lighttpd (ab and wrk), no page request over 1 s at -c 16"
else
  echo "goals missed (see the rows above)"
fi
if [ -x "$build/webcfgd/interp_bench" ]; then
  "$build/webcfgd/interp_bench" --benchmark_min_time=0.5 2>/dev/null | grep '^BM_'
fi

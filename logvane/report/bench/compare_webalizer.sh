#!/bin/bash
# Lines per second and peak memory of lvreport's reading phase beside webalizer (DNS off) on
# the same seeded combined logs of 1M and 10M lines, each pinned to one core.
# Usage: compare_webalizer.sh BUILD_DIR [CORE]   (BUILD_DIR: a release build with lvreport
# and logvane_gen_log built)
set -euo pipefail
build=${1:?build directory}
core=${2:-2}
lvreport=$build/logvane/report/lvreport
gen=$build/logvane/report/logvane_gen_log
config=$(cd "$(dirname "$0")/../config" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out/tmp" "$work/home/config" "$work/home/cgi" "$work/wa"
cp "$config"/*.conf "$work/home/config/"
printf '#!/bin/sh\nexit 0\n' > "$work/home/cgi/done.cgi"
chmod +x "$work/home/cgi/done.cgi"

settings() {  # settings form for one log
  /usr/bin/python3 - "$1" > "$work/out/tmp/bench" <<'PY'
import sys, urllib.parse
s = {"LogFilesNum": "1", "LogFiles": sys.argv[1], "CGIExtensions": ".cgi\n.pl\n",
     "LogNames": "bench", "StartDate": "0", "EndDate": "4000000000", "HourlyAvg": "1",
     "DailyAvg": "1", "DailyTotals": "1", "PeriodTotals": "1", "HourlyTransfer": "1",
     "DailyTransfer": "1", "DailyTransferAvg": "1", "KeepCGIArgs": "0", "RequestFilter": "7",
     "CGIPages": "0", "Decompress": "1", "DirPrefix": "", "DirSuffix": "index.html",
     "SiteName": "www.site.example", "NameBase": "bench", "ConverterApp": "done.cgi",
     "VisitMaxIdle": "30", "PageViewMaxIdle": "300", "TopReferrers": "10",
     "XOwnReferrer": "1", "XReferrers": "www.site.example\n", "Browsers": "1",
     "Platforms": "1", "SearchEngine": "1"}
print("&".join(k + "=" + urllib.parse.quote_plus(v) for k, v in s.items()), end="")
PY
}

measure() {  # label command...: prints seconds and peak RSS (kB), best of three
  local label=$1; shift
  local best_s="" best_kb=""
  for _ in 1 2 3; do
    local line
    /usr/bin/time -o "$work/time.txt" -f "%e %M" taskset -c "$core" "$@" >/dev/null 2>&1
    line=$(tail -1 "$work/time.txt")
    local s=${line% *} kb=${line#* }
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s; best_kb=$kb; fi
  done
  echo "$label $best_s $best_kb"
}

for lines in 1000000 10000000; do
  log=$work/access.$lines.log
  "$gen" combined "$lines" 1 > "$log"
  settings "$log"
  lv=$(LOGVANE_OUT=$work/out/ LOGVANE_HOME=$work/home/ PERL_HOME=/usr/bin/ STAND_ALONE=1 \
       measure lvreport "$lvreport" bench)
  rm -rf "$work/wa"/*
  wa=$(measure webalizer webalizer -c /dev/null -N 0 -Q -o "$work/wa" -n www.site.example "$log")
  for result in "$lv" "$wa"; do
    set -- $result
    awk -v n="$lines" -v who="$1" -v s="$2" -v kb="$3" \
      'BEGIN { printf "%-10s %9d lines %7.2f s %10.0f lines/s %8d kB peak\n", who, n, s, n / s, kb }'
  done
  rm -f "$log"
done

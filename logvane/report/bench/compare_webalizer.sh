#!/bin/bash
# Whole lvreport runs beside webalizer (DNS off) and goaccess on the same seeded combined logs
# of 1M lines over 400 days and 10M lines over 4,000 days (a block of 10,000 lines repeated with
# shifted dates), plain and gzip'ed, each pinned to one core: seconds, lines/s, user CPU and
# peak RSS (best of three runs for 1M lines, one run for 10M), then lvreport's time and peak
# memory as ratios of webalizer's (goals: time at most 0.6, memory at most 1.0).
# Usage: compare_webalizer.sh BUILD_DIR [CORE]   (BUILD_DIR: a release build in which lvreport
# and logvane_gen_log are built, e.g. by the `benchmarks` target; BENCH_LINES="1000000" in the
# environment measures one size only)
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

settings() {  # settings form for one log: the sections webalizer also makes, no resolver
  /usr/bin/python3 - "$1" > "$work/out/tmp/bench" <<'PY'
import sys, urllib.parse
s = {"LogFilesNum": "1", "LogFiles": sys.argv[1], "CGIExtensions": ".cgi\n.pl\n",
     "LogNames": "bench", "StartDate": "0", "EndDate": "4000000000", "HourlyAvg": "1",
     "DailyAvg": "1", "DailyTotals": "1", "PeriodTotals": "1", "HourlyTransfer": "1",
     "DailyTransfer": "1", "DailyTransferAvg": "1", "KeepCGIArgs": "0", "RequestFilter": "7",
     "CGIPages": "0", "Decompress": "1", "DirPrefix": "", "DirSuffix": "index.html",
     "SiteName": "www.site.example", "NameBase": "bench", "ConverterApp": "done.cgi",
     "VisitMaxIdle": "30", "PageViewMaxIdle": "300", "TopReferrers": "30",
     "XOwnReferrer": "1", "XReferrers": "www.site.example\n", "Browsers": "1",
     "Platforms": "1", "SearchEngine": "1", "TopKeywords": "20", "TopFileList": "1",
     "TopFiles": "30", "TopFileHits": "1", "TopVisitorList": "1", "TopVisitors": "30",
     "TopVisitorHits": "1", "TopCountries": "30", "ResolveIP": "0"}
print("&".join(k + "=" + urllib.parse.quote_plus(v) for k, v in s.items()), end="")
PY
}

measure() {  # label lines command...: best by elapsed time
  local label=$1 lines=$2; shift 2
  local best="" runs=3
  [ "$lines" -gt 1000000 ] && runs=1
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$work/time.txt" -f "%e %U %M" taskset -c "$core" "$@" >/dev/null 2>&1 || true
    local line; line=$(tail -1 "$work/time.txt")
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN{exit !(a < b)}'; then
      best=$line
    fi
  done
  set -- $best
  awk -v who="$label" -v n="$lines" -v s="$1" -v u="$2" -v kb="$3" 'BEGIN {
    printf "%-16s %9d lines %7.2f s %10.0f lines/s %7.2f s user %8d kB peak\n",
           who, n, s, (s > 0 ? n / s : 0), u, kb }'
  echo "$label $lines $1 $3" >> "$work/results.txt"
}

ratios() {  # lvreport against webalizer, for every size and input kind measured
  echo
  echo "lvreport / webalizer        time   goal   peak RSS  goal"
  awk '{ split($1, who, "/"); key = $2 " " who[2]; s[who[1] " " key] = $3; kb[who[1] " " key] = $4;
         if (!(key in seen)) { seen[key] = 1; order[++n] = key } }
       END { for (i = 1; i <= n; ++i) { split(order[i], k, " "); l = "lvreport " order[i];
               w = "webalizer " order[i];
               if (!(l in s) || !(w in s) || s[w] == 0 || kb[w] == 0) continue;
               printf "%9d lines %-5s  %6.2fx  0.60  %6.2fx    1.00\n", k[1], k[2],
                      s[l] / s[w], kb[l] / kb[w] } }' "$work/results.txt"
}

for lines in ${BENCH_LINES:-1000000 10000000}; do
  log=$work/access.$lines.log
  "$gen" combined "$lines" 1 $((lines / 2500)) > "$log"
  gzip -k "$log"
  for input in "$log" "$log.gz"; do
    kind=plain; [ "${input%.gz}" != "$input" ] && kind=gz
    settings "$input"
    LOGVANE_OUT=$work/out/ LOGVANE_HOME=$work/home/ PERL_HOME=/usr/bin/ STAND_ALONE=1 \
      measure "lvreport/$kind" "$lines" "$lvreport" bench
    rm -rf "$work/wa"/*
    measure "webalizer/$kind" "$lines" \
      webalizer -c /dev/null -N 0 -Q -o "$work/wa" -n www.site.example "$input"
    if [ "$kind" = plain ]; then
      measure "goaccess/$kind" "$lines" \
        goaccess "$input" --log-format=COMBINED -o "$work/goaccess.json"
    else
      measure "goaccess/$kind" "$lines" \
        sh -c "gzip -dc '$input' | goaccess - --log-format=COMBINED -o '$work/goaccess.json'"
    fi
  done
  rm -f "$log" "$log.gz"
done
ratios

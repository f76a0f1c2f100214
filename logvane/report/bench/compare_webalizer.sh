#!/bin/bash
# Whole lvreport runs beside webalizer (DNS off) and goaccess on the same seeded combined logs
# of 1M lines over 400 days and 10M lines over 4,000 days (a block of 10,000 lines repeated with
# shifted dates), plain and gzip'ed, each pinned to one core: seconds, lines/s, user CPU and
# peak RSS (best of three runs for 1M lines, one run for 10M), then lvreport's time and peak
# memory as ratios of webalizer's (goals: time at most 0.6, memory at most 1.0).
# Then the logs with many distinct clients: 1M lines from 40k clients, 1M lines from about
# 290k, 10M lines from 400k, and 1M lines of whole visits over two months from about 280k
# (search engines, social sites, robots, probes for missing pages; read with path analysis).
# Each is generated, measured in interleaved rounds (lvreport, webalizer, each pinned to one
# core, /usr/bin/time -v for peak memory) and deleted; the median time and memory of the
# rounds give the ratios. With BEFORE set to another lvreport (the one of an earlier tree),
# that one takes part in the rounds too, its figures printed in a row of their own, and its
# report data must equal this one's byte for byte; a difference fails the script.
# Usage: compare_webalizer.sh BUILD_DIR [CORE]   (BUILD_DIR: a release build in which lvreport
# and logvane_gen_log are built, e.g. by the `benchmarks` target; BENCH_LINES="1000000" in the
# environment measures one size only, BENCH_LINES="" none; BENCH_LOGS="c40k c290k c10m visits"
# (the default) picks the many-clients logs, BENCH_LOGS="" none; BENCH_ROUNDS (3) the rounds)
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

for lines in ${BENCH_LINES-1000000 10000000}; do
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
[ -s "$work/results.txt" ] && ratios

# --- Many distinct clients ---
paths_settings() {  # the settings form with path analysis and the sections that go with it
  settings "$1"
  printf '&%s' PathAnalysis=1 TopEntryPages=20 TopExitPages=20 TopSinglePageVisits=20 \
    TopPaths=20 TopPathSegments=3 PathStats=1 TopHubs=20 TopSearchEngines=10 TopSEKeywords=5 \
    SearchEngineTraffic=1 UsageTotals=1 UsageAvg=1 >> "$work/out/tmp/bench"
}

run_once() {  # label program...: one run pinned to the core; appends "label seconds kB"
  local label=$1; shift
  /usr/bin/time -v -o "$work/time.txt" taskset -c "$core" "$@" >/dev/null 2>&1 || true
  awk -v who="$label" '/Elapsed \(wall clock\)/ { n = split($NF, t, ":"); s = 0;
         for (i = 1; i <= n; ++i) s = s * 60 + t[i] }
       /Maximum resident set size/ { kb = $NF }
       END { print who, s, kb }' "$work/time.txt" >> "$work/rounds.txt"
}

median() {  # label column: the median of that column over the label's rounds
  awk -v who="$1" -v c="$2" '$1 == who { v[++n] = $c }
    END { for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
          print (n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2) }' "$work/rounds.txt"
}

report_data() {  # the report data of the latest run, into $1
  mkdir -p "$1"
  cp "$work/out/tmp/bench.txt" "$work/out/tmp/bench.toc" "$1/"
}

rounds=${BENCH_ROUNDS:-3}
: > "$work/many.txt"
for name in ${BENCH_LOGS-c40k c290k c10m visits}; do
  log=$work/$name.log
  mode=plain
  case $name in
    c40k) lines=1000000; "$gen" clients $lines 1 40000 > "$log" ;;
    c290k) lines=1000000; "$gen" clients $lines 1 300000 > "$log" ;;
    c10m) lines=10000000; "$gen" clients $lines 1 400000 > "$log" ;;
    visits) lines=1000000; mode=paths; "$gen" visits $lines 1 820000 61 > "$log" ;;
    *) echo "unknown log $name" >&2; exit 2 ;;
  esac
  clients=$(cut -d' ' -f1 "$log" | sort -u | wc -l)
  if [ "$mode" = paths ]; then paths_settings "$log"; else settings "$log"; fi
  : > "$work/rounds.txt"
  for round in $(seq "$rounds"); do
    rm -f "$work/out/tmp/bench.txt" "$work/out/tmp/bench.toc"
    LOGVANE_OUT=$work/out/ LOGVANE_HOME=$work/home/ PERL_HOME=/usr/bin/ STAND_ALONE=1 \
      run_once lvreport "$lvreport" bench
    [ "$round" = 1 ] && report_data "$work/data/$name/after"
    if [ -n "${BEFORE:-}" ]; then
      rm -f "$work/out/tmp/bench.txt" "$work/out/tmp/bench.toc"
      LOGVANE_OUT=$work/out/ LOGVANE_HOME=$work/home/ PERL_HOME=/usr/bin/ STAND_ALONE=1 \
        run_once before "$BEFORE" bench
      [ "$round" = 1 ] && report_data "$work/data/$name/before"
    fi
    rm -rf "$work/wa"/*
    run_once webalizer webalizer -c /dev/null -N 0 -Q -o "$work/wa" -n www.site.example "$log"
  done
  same=""
  if [ -n "${BEFORE:-}" ]; then
    echo "$name/before $lines $clients $(median before 2) $(median before 3)" \
         "$(median webalizer 2) $(median webalizer 3) (the BEFORE lvreport)" >> "$work/many.txt"
    if diff -r "$work/data/$name/before" "$work/data/$name/after" > "$work/data/$name.diff"; then
      same="report data identical to BEFORE's"
    else
      same="REPORT DATA DIFFER from BEFORE's"
      head -20 "$work/data/$name.diff" >&2
      echo "$name" >> "$work/differ.txt"
    fi
  fi
  echo "$name $lines $clients $(median lvreport 2) $(median lvreport 3) $(median webalizer 2)" \
       "$(median webalizer 3) $same" >> "$work/many.txt"
  rm -f "$log"
done

if [ -s "$work/many.txt" ]; then
  echo
  echo "many clients ($rounds rounds, medians)        lvreport          webalizer          time   goal  memory  goal"
  awk '{ same = ""; for (i = 8; i <= NF; ++i) same = same " " $i
         printf "%-12s %8d lines %6d clients  %6.2f s %7.1f MiB %6.2f s %7.1f MiB  %5.2fx  0.60  %5.2fx  1.00 %s\n",
                $1, $2, $3, $4, $5 / 1024, $6, $7 / 1024, ($6 > 0 ? $4 / $6 : 0),
                ($7 > 0 ? $5 / $7 : 0), same }' "$work/many.txt"
fi
[ ! -s "$work/differ.txt" ]

#!/usr/bin/env bash
# Runs lvreport over a small generated combined log with a stub converter and prints a few lines
# about the report pair it leaves. Argument: the build folder.
set -euo pipefail
build=${1:?usage: demo.sh BUILD_FOLDER}
here=$(cd "$(dirname "$0")" && pwd)
lv=$(mktemp -d)
trap 'rm -rf "$lv"' EXIT
mkdir -p "$lv/out/tmp" "$lv/home/config" "$lv/home/cgi"
cp "$here"/config/*.conf "$lv/home/config/"
# The stand-in converter tells what it was given and keeps the pair where this script can read it.
cat > "$lv/home/cgi/publisher.cgi" <<'SH'
#!/bin/sh
echo "converter called with: $*"
SH
chmod +x "$lv/home/cgi/publisher.cgi"
"$build/logvane/report/logvane_gen_log" combined 5000 1 > "$lv/access.log"
/usr/bin/python3 - "$lv/access.log" > "$lv/out/tmp/demo" <<'PY'
import sys, urllib.parse
s = {"LogFilesNum": "1", "LogFiles": sys.argv[1], "CGIExtensions": ".cgi\n.pl\n",
     "LogNames": "demo", "StartDate": "0", "EndDate": "4000000000", "HourlyAvg": "1",
     "DailyAvg": "1", "DailyTotals": "1", "PeriodTotals": "1", "HourlyTransfer": "1",
     "DailyTransfer": "1", "DailyTransferAvg": "1", "KeepCGIArgs": "0", "RequestFilter": "7",
     "CGIPages": "0", "Decompress": "1", "DirPrefix": "", "DirSuffix": "index.html",
     "SiteName": "www.site.example", "NameBase": "demo", "ConverterApp": "",
     "VisitMaxIdle": "30", "PageViewMaxIdle": "300", "TopFileList": "1", "TopFiles": "10",
     "TopFileHits": "1", "TopVisitorList": "1", "TopVisitors": "10", "TopVisitorHits": "1",
     "TopReferrers": "10", "XOwnReferrer": "1", "XReferrers": "www.site.example\n",
     "Browsers": "1", "Platforms": "1", "SearchEngine": "1", "TopKeywords": "10",
     "PathAnalysis": "1", "TopEntryPages": "10", "TopPaths": "10", "TopPathSegments": "2"}
print("&".join(k + "=" + urllib.parse.quote_plus(v) for k, v in s.items()), end="")
PY
LOGVANE_OUT="$lv/out/" LOGVANE_HOME="$lv/home/" PERL_HOME=/usr/bin/ STAND_ALONE=1 \
  "$build/logvane/report/lvreport" demo | sed "s|$lv/home/||"
echo "lvreport: 5000 log lines, $(wc -l < "$lv/out/tmp/demo.toc") sections indexed, $(wc -c < "$lv/out/tmp/demo.txt") bytes of report data"

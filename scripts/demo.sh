#!/usr/bin/env bash
# The system's main job over a built tree (argument: the build folder): the request broker stand-in
# starts the ODBC agent over a small SQLite database, and the SQL test tool runs a session against
# it through the client library. The web-log programs join briefly at the end. Exits 0, or non-zero
# naming the step that failed; leaves no process behind.
set -euo pipefail
build=$(cd "${1:-build/main}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
broker_pid=
step="setting up"
cleanup() {
  local status=$?
  if [[ -n "$broker_pid" ]]; then
    kill "$broker_pid" 2>/dev/null || true
    wait "$broker_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  if (( status != 0 )); then echo "main job failed while $step" >&2; fi
  exit "$status"
}
trap cleanup EXIT

step="making the sample database and the configurations"
port=$(bash "$root/agents/odbc/demo/setup.sh" "$work" "$build")
. "$work/env.sh"
echo "== sample database $(basename "$work")/sample.db, broker on UDP port $port, ODBC agent behind it =="

step="starting the broker stand-in"
"$build/platform/broker/qorrqb" -f "$work/broker.ini" -P "$work/ports" -l "$work/broker.log" &
broker_pid=$!
for _ in $(seq 50); do [[ -s "$work/ports" ]] && break; sleep 0.1; done
[[ -s "$work/ports" ]]

step="running the SQL test tool"
echo "== zapitest session (input piped, output as the tool prints it) =="
printf '%s\n' 'DSN=Sample' \
  'tables' \
  'SELECT id, name, quantity, price FROM parts' \
  "INSERT INTO parts VALUES (5, 'gear', 7, 12.50)" \
  'SELECT id, name, quantity, price FROM parts WHERE id >= 4' \
  'SELECT * FROM no_such_table' \
  'quit' | "$build/tools/zapitest/zapitest" 2>&1

step="checking the row the session wrote"
echo "== sqlite3 reads the row back: $(sqlite3 "$work/sample.db" "SELECT id, name, quantity, price FROM parts WHERE id = 5") =="

step="asking the broker through the web configurator"
echo "== web configurator over its sample pages, asking this broker =="
bash "$root/webcfgd/demo.sh" "$build" "$work/ports"

step="stopping the broker"
kill "$broker_pid"
wait "$broker_pid" 2>/dev/null || true
broker_pid=

step="reading through the JDBC agent"
echo "== JDBC agent: the broker's URL for it, and the same table through jdbc_client =="
bash "$root/agents/jdbc/demo.sh" "$build"

# The web-log family, briefly: a generated log analyzed, a fixture report published as a page, and
# one of its charts drawn.
step="analyzing a log"
echo "== web-log programs =="
bash "$root/logvane/report/demo.sh" "$build"
step="publishing a report"
# The page and the chart stay in the build folder for a look after the run.
shown="$build/demo-output"
rm -rf "$shown"
mkdir -p "$shown"
page=$(bash "$root/logvane/tools/demo.sh" "$build")
cp -r "$(dirname "$page")/." "$shown/report"
rm -rf "$(dirname "$page")"
echo "publisher: $(grep -c '<PRE' "$shown/report/demo.html") sections, $(wc -c < "$shown/report/demo.html") bytes of HTML in $shown/report/demo.html"
step="drawing a chart"
gif=$(bash "$root/logvane/chart/demo.sh" "$build")
cp "$gif" "$shown/chart.gif"
echo "lvchart: $(head -c 6 "$gif") chart, $(wc -c < "$gif") bytes, in $shown/chart.gif"
step="done"

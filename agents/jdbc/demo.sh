#!/usr/bin/env bash
# The JDBC agent's part of the main job: the ODBC sample behind the broker stand-in, the JDBC agent
# mapped through it, the broker's JDBC URL, and a SELECT's rows read through jdbc_client.
#   demo.sh BUILDDIR
set -euo pipefail
build=$(cd "${1:?usage: demo.sh BUILDDIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
agent="$build/agents/jdbc/jdbc_agent"
client="$build/agents/jdbc/jdbc_client"
broker="$build/platform/broker/qorrqb"
for program in "$agent" "$client" "$broker"; do
  [[ -x "$program" ]] || { echo "demo.sh: $program is not built" >&2; exit 1; }
done

work=$(mktemp -d)
broker_pid=
cleanup() {
  if [[ -n "$broker_pid" ]]; then
    kill "$broker_pid" 2>/dev/null || true
    wait "$broker_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(bash "$root/agents/odbc/demo/setup.sh" "$work" "$build")
# shellcheck disable=SC1091
source "$work/env.sh"
# The JDBC agent reads the client configuration named by its zapiini option; its connections are
# mapped to the ODBC agent by the same broker.
sed -i "/^\[Agents\]/a JDBC = $agent +zapiini $work/zapi.ini +loglevel 6 +logfile $work/jdbc.log" \
  "$work/broker.ini"
export QORCONFIG="$work/zapi.ini"

"$broker" -f "$work/broker.ini" -p "$port" -l "$work/broker.log" -P "$work/ports" &
broker_pid=$!
for _ in $(seq 1 100); do
  [[ -s "$work/ports" ]] && break
  sleep 0.05
done
[[ -s "$work/ports" ]] || { echo "demo.sh: the broker did not come up" >&2; cat "$work/broker.log" >&2; exit 1; }

echo "== jdbc_agent +build-url 127.0.0.1/DSN=Sample"
"$agent" +build-url "127.0.0.1/DSN=Sample"
echo "== jdbc_client: SELECT id, name, quantity, price FROM parts ORDER BY id"
"$client" -H 127.0.0.1 -t JDBC -c "DSN=Sample" "SELECT id, name, quantity, price FROM parts ORDER BY id"
echo "== the same rows in blocks of 2 (multiFetch)"
"$client" -H 127.0.0.1 -t JDBC -c "DSN=Sample" -b 2 "SELECT id, name FROM parts ORDER BY id"

#!/usr/bin/env bash
# The system's main job over a built tree (argument: the build folder). Until the client library
# and the SQL test tool exist, it shows the middleware as far as it is built: the broker stand-in
# answering on loopback with the test agent configured behind it.
set -euo pipefail
build=$(cd "${1:-build/main}" && pwd)
work=$(mktemp -d)
broker_pid=
cleanup() {
  [[ -n "$broker_pid" ]] && kill "$broker_pid" 2>/dev/null && wait "$broker_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cat > "$work/broker.ini" <<INI
[Agents]
test = $build/libsrc/dbsv/testagent
INI
"$build/platform/broker/qorrqb" -f "$work/broker.ini" -p 0 -P "$work/ports" -l "$work/broker.log" &
broker_pid=$!
for _ in $(seq 50); do [[ -s "$work/ports" ]] && break; sleep 0.1; done
read -r udp tcp < "$work/ports"
echo "broker stand-in serving: UDP port $udp (getport), TCP port $tcp (map, unmap)"

dotted() { echo "127.0.0.1.$(($1 >> 8)).$(($1 & 255))"; }
rpcinfo -a "$(dotted "$udp")" -T udp 300272 1
rpcinfo -a "$(dotted "$tcp")" -T tcp 300272 1

echo "agent usage:"
"$build/libsrc/dbsv/testagent" +help 2>&1 | sed 's/^/  /' || true

# The web-log family, briefly: a fixture report published as a page, and one of its charts drawn.
root=$(cd "$(dirname "$0")/.." && pwd)
page=$(bash "$root/logvane/tools/demo.sh" "$build")
echo "report page published: $(grep -c '<PRE' "$page") sections, $(wc -c < "$page") bytes of HTML"
rm -rf "$(dirname "$page")"
gif=$(bash "$root/logvane/chart/demo.sh" "$build")
echo "chart drawn: $gif ($(head -c 6 "$gif"), $(wc -c < "$gif") bytes)"

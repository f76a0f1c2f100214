#!/usr/bin/env bash
# Starts webcfgd over the sample pages, pointed at a running broker, and fetches the broker page
# without and with credentials. Arguments: build folder, then the broker's ports file (or its UDP
# port).
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
ports=${2:?broker ports file or UDP port}
if [ -f "$ports" ]; then read -r udp _ < "$ports"; else udp=$ports; fi
here=$(cd "$(dirname "$0")" && pwd)
program="$build/webcfgd/webcfgd"
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A password made for this run only; the settings hold just its digest (the page command cryptpw
# with the default empty-string key and multiplier).
password="demo-$RANDOM-$RANDOM"
digest=$(/usr/bin/python3 - "$password" <<'PY'
import sys
k = sys.argv[1].encode('latin-1') or b'#'
S = list(range(256)); j = 0
for i in range(256):
    j = (j + k[i % len(k)] + S[i]) % 256; S[i], S[j] = S[j], S[i]
d = [S[(13 * S[x]) % 256] for x in range(1, 17)]
bits = [(d[b // 8] >> (b % 8)) & 1 for b in range(128)]
g = [sum(bits[6 * n + i] << i for i in range(6) if 6 * n + i < 128) for n in range(21)]
a = './0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz'
print(''.join(a[x] for x in g))
PY
)
printf '[One]\nColour = red\n' > "$work/sample.ini"
cat > "$work/webcfgd.ini" <<INI
[Startup]
HttpRoot = $here/pages/html
TclInclude = $here/pages/include
HttpPort = 0
Timeout = 10

[Files]
Sample = $work/sample.ini

[Access]
User = admin
Digest = $digest
INI
(cd "$work" && QORPORTS=$udp exec "$program" +internal demo +loglevel 6 +logfile "$work/log") &
pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*started http:\/\/[^:]*:\([0-9]*\).*/\1/p' "$work/log" 2>/dev/null | head -1 || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "webcfgd did not start"; cat "$work/log" 2>/dev/null; exit 1; }
url="http://127.0.0.1:$port/broker.html"
echo "webcfgd: listening on 127.0.0.1:$port, broker at UDP $udp"
echo "webcfgd: broker page without credentials: $(curl -s -o /dev/null -w '%{http_code}' "$url")"
page=$(curl -s -u "admin:$password" -w '\n%{http_code}' "$url")
echo "webcfgd: broker page with credentials: $(tail -n 1 <<<"$page")"
grep -o -E 'Connections: [0-9]+|Broker not available: [^<]*' <<<"$page" | sed 's/^/webcfgd: /'
grep -c "$password" "$work/log" >/dev/null && { echo "webcfgd: password found in the log"; exit 1; }
echo "webcfgd: log has no password"

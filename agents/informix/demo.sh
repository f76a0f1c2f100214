#!/bin/bash
# Runs a piped zapitest session through the broker stand-in and inf_agent on a stand-in database
# it makes: CREATE and INSERT, a SELECT with a NULL and a DATETIME, tables, a failing statement,
# then the row as sqlite3 sees it. Argument: the build folder.
set -euo pipefail

build=$(cd "${1:?usage: demo.sh BUILD_FOLDER}" && pwd)
zapitest=$build/tools/zapitest/zapitest
broker=$build/platform/broker/qorrqb
agent=$build/agents/informix/inf_agent
makedb=$build/agents/informix/inf_makedb
for program in "$zapitest" "$broker" "$agent" "$makedb"; do
  [ -x "$program" ] || { echo "demo.sh: $program is not built" >&2; exit 1; }
done

dir=$(mktemp -d /tmp/inf_demo.XXXXXX)
broker_pid=
finish() {
  if [ -n "$broker_pid" ]; then
    kill -TERM "$broker_pid" 2>/dev/null || true
    wait "$broker_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap finish EXIT

"$makedb" "$dir" stores logging
cat >"$dir/qorrqb.ini" <<INI
[Broker]
Address = 127.0.0.1

[Agents]
informix = $agent
INI

QOR_ESQL_DIR=$dir "$broker" -f "$dir/qorrqb.ini" -p 0 -P "$dir/ports" -l "$dir/broker.log" \
  2>>"$dir/agents.err" &
broker_pid=$!
for _ in $(seq 100); do
  [ -s "$dir/ports" ] && break
  sleep 0.1
done
read -r udp_port _ <"$dir/ports"

cat >"$dir/zapi.ini" <<INI
[Protocol TCP]
BrokerPort=$udp_port
[Communications]
BrokerTimeout=2
RetryTimeout=1
ReceiveTimeout=10
[stores]
Host=127.0.0.1
ServerType=informix
Database=stores
INI

ZAPIINI=$dir/zapi.ini "$zapitest" 2>&1 <<'SESSION'
DSN=stores
create table parts (id integer, name varchar(12), seen datetime year to fraction(5))
insert into parts values (1, NULL, {ts '1999-12-31 23:59:59.5'})
select id, name, seen from parts
tables
select x from nowhere
quit
SESSION
echo "sqlite3: $(sqlite3 "$dir/stores.db" 'SELECT * FROM parts;')"

#!/bin/bash
# Runs a piped zapitest session through the broker stand-in and ora_agent on a stand-in database
# it makes: CREATE and INSERT, a SELECT with a NULL and a date, tables, a failing statement, then
# the row as sqlite3 sees it. Argument: the build folder.
set -euo pipefail

build=$(cd "${1:?usage: demo.sh BUILD_FOLDER}" && pwd)
zapitest=$build/tools/zapitest/zapitest
broker=$build/platform/broker/qorrqb
agent=$build/agents/oracle/ora_agent
makedb=$build/agents/oracle/ora_makedb
for program in "$zapitest" "$broker" "$agent" "$makedb"; do
  [ -x "$program" ] || { echo "demo.sh: $program is not built" >&2; exit 1; }
done

dir=$(mktemp -d /tmp/ora_demo.XXXXXX)
broker_pid=
finish() {
  if [ -n "$broker_pid" ]; then
    kill -TERM "$broker_pid" 2>/dev/null || true
    wait "$broker_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap finish EXIT

mkdir "$dir/oci"
owner_file=$("$makedb" "$dir/oci" DEMO scott tiger)
cat >"$dir/qorrqb.ini" <<INI
[Broker]
Address = 127.0.0.1

[Agents]
oracle = $agent
INI

QOR_OCI_HOME=$dir/oci ORACLE_SID=DEMO "$broker" -f "$dir/qorrqb.ini" -p 0 -P "$dir/ports" \
  -l "$dir/broker.log" 2>>"$dir/agents.err" &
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
[demo]
Host=127.0.0.1
ServerType=oracle
Database=DEMO
UserName=scott
Password=tiger
INI

ZAPIINI=$dir/zapi.ini "$zapitest" 2>&1 <<'SESSION'
DSN=demo
create table parts (id number(9), name varchar2(12), seen date)
insert into parts values (1, NULL, {ts '1999-12-31 23:59:59'})
select id, name, seen from parts
tables
select x from nowhere
quit
SESSION
echo "sqlite3: $(sqlite3 "$owner_file" 'SELECT * FROM PARTS;')"

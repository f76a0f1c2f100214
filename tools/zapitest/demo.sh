#!/bin/bash
# Runs a piped zapitest session through the broker stand-in against the test agent: a SELECT with
# a NULL, "tables", and a failing statement with its diagnostics. Argument: the build folder.
set -euo pipefail

build=$(cd "${1:?usage: demo.sh BUILD_FOLDER}" && pwd)
zapitest=$build/tools/zapitest/zapitest
broker=$build/platform/broker/qorrqb
agent=$build/libsrc/dbsv/testagent
for program in "$zapitest" "$broker" "$agent"; do
  [ -x "$program" ] || { echo "demo.sh: $program is not built" >&2; exit 1; }
done

dir=$(mktemp -d /tmp/zapitest_demo.XXXXXX)
broker_pid=
finish() {
  if [ -n "$broker_pid" ]; then
    kill -TERM "$broker_pid" 2>/dev/null || true
    wait "$broker_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap finish EXIT

# What the test agent answers: two rows, the second with NULLs; the first statement prepared
# fails with a text that carries its SQLSTATE.
cat >"$dir/script" <<'SCRIPT'
fail 11 15 no such table: missing[SQLSTATE:S0002]
column NAME 17 12 8
column BORN 11 9 10
column QTY 5 4 5
row apple|2024-02-29|12
row \N|2000-01-01|\N
param 22010002 int 1
param 22030000 int 1
SCRIPT

cat >"$dir/qorrqb.ini" <<INI
[Broker]
Address = 127.0.0.1

[Agents]
Test = $agent
INI

QOR_TESTDRIVER_SCRIPT=$dir/script "$broker" -f "$dir/qorrqb.ini" -p 0 -P "$dir/ports" \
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
ServerType=Test
Database=demo.db
INI

printf 'DSN=demo\nselect name, born, qty from missing\nselect name, born, qty from fruit\ntables\nquit\n' |
  ZAPIINI=$dir/zapi.ini "$zapitest" 2>&1

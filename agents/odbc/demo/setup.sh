#!/usr/bin/env bash
# Sets up the ODBC agent's sample: a SQLite file from sample.sql, an ODBCINI file naming it as
# data source "sample", a client configuration whose data source "Sample" has the ODBC server
# type, and the broker stand-in's configuration with its [Agents] entry for odbc_agent.
#   setup.sh WORKDIR [BUILDDIR]      (BUILDDIR defaults to the source tree's build/main)
# Writes WORKDIR/env.sh (ODBCINI, ODBCSYSINI, ZAPIINI) for the programs to source, and prints
# the broker's UDP port (also in WORKDIR/broker-port).
set -euo pipefail
[[ $# -ge 1 && $# -le 2 ]] || { echo "usage: setup.sh WORKDIR [BUILDDIR]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
work=$(cd "$1" && pwd)
build=$(cd "${2:-$here/../../../build/main}" && pwd)
agent="$build/agents/odbc/odbc_agent"
[[ -x "$agent" ]] || { echo "setup.sh: no odbc_agent in $build/agents/odbc" >&2; exit 1; }

rm -f "$work/sample.db"
sqlite3 -batch "$work/sample.db" < "$here/sample.sql"

cat > "$work/odbc.ini" <<INI
[sample]
Driver = /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
Database = $work/sample.db
Timeout = 5000
INI
: > "$work/odbcinst.ini"

# A UDP port nobody uses now, for the broker and its clients to agree on.
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
echo "$port" > "$work/broker-port"

cat > "$work/zapi.ini" <<INI
[Protocol TCP]
BrokerPort = $port

[Sample]
ServerType = ODBC
Database = sample
Host = 127.0.0.1

[Default]
ServerType = ODBC
Database = sample
Host = 127.0.0.1
INI

cat > "$work/broker.ini" <<INI
[Broker]
Address = 127.0.0.1
UdpPort = $port

[Agents]
ODBC = $agent +loglevel 6 +logfile $work/agent.log
INI

cat > "$work/env.sh" <<SH
export ODBCINI=$work/odbc.ini
export ODBCSYSINI=$work
export ZAPIINI=$work/zapi.ini
SH
echo "$port"

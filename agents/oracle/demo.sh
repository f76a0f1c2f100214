#!/bin/bash
# Runs a piped zapitest session through the broker stand-in and ora_agent on a stand-in database
# it makes: CREATE and INSERT, a SELECT with a NULL and a date, tables, a failing statement, then
# the row as sqlite3 sees it. Argument: the build folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/demo_lib.sh"

build=$(cd "${1:?usage: demo.sh BUILD_FOLDER}" && pwd)
zapitest=$build/tools/zapitest/zapitest
broker=$build/platform/broker/qorrqb
agent=$build/agents/oracle/ora_agent
makedb=$build/agents/oracle/ora_makedb
demo_require "$zapitest" "$broker" "$agent" "$makedb"

demo_scratch ora_demo

mkdir "$dir/oci"
owner_file=$("$makedb" "$dir/oci" DEMO scott tiger)
demo_broker_ini oracle "$agent"
demo_start_broker QOR_OCI_HOME="$dir/oci" ORACLE_SID=DEMO
demo_zapi_ini demo oracle DEMO UserName=scott Password=tiger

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

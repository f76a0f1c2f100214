#!/bin/bash
# Runs a piped zapitest session through the broker stand-in and inf_agent on a stand-in database
# it makes: CREATE and INSERT, a SELECT with a NULL and a DATETIME, tables, a failing statement,
# then the row as sqlite3 sees it. Argument: the build folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/demo_lib.sh"

build=$(cd "${1:?usage: demo.sh BUILD_FOLDER}" && pwd)
zapitest=$build/tools/zapitest/zapitest
broker=$build/platform/broker/qorrqb
agent=$build/agents/informix/inf_agent
makedb=$build/agents/informix/inf_makedb
demo_require "$zapitest" "$broker" "$agent" "$makedb"

demo_scratch inf_demo

"$makedb" "$dir" stores logging
demo_broker_ini informix "$agent"
demo_start_broker QOR_ESQL_DIR="$dir"
demo_zapi_ini stores informix stores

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

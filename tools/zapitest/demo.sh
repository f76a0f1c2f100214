#!/bin/bash
# Runs a piped zapitest session through the broker stand-in against the test agent: a SELECT with
# a NULL, "tables", and a failing statement with its diagnostics. Argument: the build folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../agents/common/demo_lib.sh"

build=$(cd "${1:?usage: demo.sh BUILD_FOLDER}" && pwd)
zapitest=$build/tools/zapitest/zapitest
broker=$build/platform/broker/qorrqb
agent=$build/libsrc/dbsv/testagent
demo_require "$zapitest" "$broker" "$agent"

demo_scratch zapitest_demo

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

demo_broker_ini Test "$agent"
demo_start_broker QOR_TESTDRIVER_SCRIPT="$dir/script"
demo_zapi_ini demo Test demo.db

printf 'DSN=demo\nselect name, born, qty from missing\nselect name, born, qty from fruit\ntables\nquit\n' |
  ZAPIINI=$dir/zapi.ini "$zapitest" 2>&1

# Shell helpers the demo scripts source: a scratch folder removed on exit, the broker stand-in started on loopback and the client settings pointing at it.
# Sourced, not run: callers set -euo pipefail themselves and own the variables named below.

# demo_require PROGRAM...: stops the demo unless every program is built.
demo_require() {
  local program
  for program in "$@"; do
    [ -x "$program" ] || { echo "demo.sh: $program is not built" >&2; exit 1; }
  done
}

# demo_scratch PREFIX: makes the scratch folder $dir and arranges that the broker (once started)
# is stopped and the folder removed however the script ends.
demo_scratch() {
  dir=$(mktemp -d "/tmp/$1.XXXXXX")
  broker_pid=
  trap demo_finish EXIT
}

demo_finish() {
  if [ -n "$broker_pid" ]; then
    kill -TERM "$broker_pid" 2>/dev/null || true
    wait "$broker_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}

# demo_broker_ini SERVER_TYPE AGENT: the broker's settings with one agent behind it.
demo_broker_ini() {
  cat >"$dir/qorrqb.ini" <<INI
[Broker]
Address = 127.0.0.1

[Agents]
$1 = $2
INI
}

# demo_start_broker [NAME=VALUE...]: starts $broker with the given environment on a free port and
# sets $udp_port once it has written its ports; the agents' standard error goes to agents.err.
demo_start_broker() {
  env "$@" "$broker" -f "$dir/qorrqb.ini" -p 0 -P "$dir/ports" -l "$dir/broker.log" \
    2>>"$dir/agents.err" &
  broker_pid=$!
  local _
  for _ in $(seq 100); do
    [ -s "$dir/ports" ] && break
    sleep 0.1
  done
  read -r udp_port _ <"$dir/ports"
}

# demo_zapi_ini DSN SERVER_TYPE DATABASE [KEY=VALUE...]: client settings with one data source
# at the broker started above.
demo_zapi_ini() {
  local dsn=$1 server_type=$2 database=$3 line
  shift 3
  {
    cat <<INI
[Protocol TCP]
BrokerPort=$udp_port
[Communications]
BrokerTimeout=2
RetryTimeout=1
ReceiveTimeout=10
[$dsn]
Host=127.0.0.1
ServerType=$server_type
Database=$database
INI
    for line in "$@"; do
      printf '%s\n' "$line"
    done
  } >"$dir/zapi.ini"
}

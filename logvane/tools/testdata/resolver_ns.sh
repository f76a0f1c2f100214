#!/bin/sh
# Runs a shell command with a private network and resolver: loopback up, the given hosts file
# as /etc/hosts, "hosts: files" as the only name service, and a listener on port 80 for the
# network probe. Run under "unshare -m -n". Arguments: hosts file, nsswitch file, command.
set -e
hosts=$1
nsswitch=$2
command=$3
ip link set lo up
mount --bind "$hosts" /etc/hosts
mount --bind "$nsswitch" /etc/nsswitch.conf
ready=$(mktemp)
/usr/bin/python3 -c '
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 80))
s.listen(128)
open(sys.argv[1], "w").write("ready")
while True:
    c, _ = s.accept()
    c.close()
' "$ready" &
listener=$!
trap 'kill $listener 2>/dev/null; wait $listener 2>/dev/null; rm -f "$ready"' EXIT
tries=0
until [ -s "$ready" ]; do
  tries=$((tries + 1))
  [ $tries -gt 500 ] && exit 99
  sleep 0.01
done
set +e
sh -c "$command"

#!/usr/bin/python3
"""zapitest through the broker stand-in to the ODBC agent over SQLite with DataEncryption on in
the client's configuration, in the agent's, in both, and in neither: the rows must be sqlite3's.
strace shows what zapitest writes and reads: fragments with bit 30 and a seed word where that
side scrambles, and the password never in clear. A libtirpc client (rpcinfo) is served by the
same broker while a scrambling client holds its connection. Without strace the wire is not
looked at; everything else is.
Usage: scrambled_e2e_test.py SOURCE_ROOT BUILD_ROOT"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

source, build = sys.argv[1], sys.argv[2]
QUERY = "SELECT id, name, quantity, price FROM parts ORDER BY id"
PASSWORD = "tigerpass42"


def zapitest_rows(output):
    """Rows of the first result: the lines between the rule line and the count line."""
    rows, inside = [], False
    for line in output.splitlines():
        if line.startswith("SQL>"):
            line = line[4:]
        if set(line.strip()) <= set("-+") and "-" in line:
            inside, rows = True, []
            continue
        if inside and line.endswith("row(s) fetched."):
            return rows
        if inside:
            rows.append([None if c and set(c) == {"*"} else c for c in (c.strip() for c in line.split("|"))])
    return None


def sqlite_rows(database):
    out = subprocess.run(["sqlite3", "-separator", "|", "-nullvalue", "\x01", database, QUERY],
                         capture_output=True, text=True, timeout=60, check=True).stdout
    return [[None if c == "\x01" else c for c in line.split("|")] for line in out.splitlines()]


def normalise(rows):
    def one(value):
        if value is None:
            return None
        try:
            return round(float(value), 9)
        except ValueError:
            return value
    return [tuple(one(v) for v in row) for row in rows or []]


def traced_buffers(trace, calls):
    """The byte buffers of the traced calls (strace -xx), in order."""
    found = []
    pattern = re.compile(r'^\d+\s+(%s)\(\d+, "((?:\\x[0-9a-f]{2})*)"' % "|".join(calls))
    for line in open(trace, encoding="latin-1"):
        m = pattern.match(line)
        if m:
            found.append(bytes.fromhex(m.group(2).replace("\\x", "")))
    return found


def scrambled_fragments(buffers):
    """Buffers that start with a fragment header with bit 30 whose length counts a seed word and
    the rest of the buffer (whole fragments written or read at once)."""
    hits = []
    for b in buffers:
        if len(b) < 12:
            continue
        header, seed = struct.unpack(">II", b[:8])
        if header & 0x40000000 and (header & 0x3FFFFFFF) == len(b) - 4:
            hits.append((header, seed))
    return hits


def wait_for_ports(path):
    for _ in range(200):
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return open(path).read().split()
        time.sleep(0.05)
    return None


def run(mode, work, base_env):
    """One session; answers a list of failures."""
    failures = []
    client_scrambles = mode in ("client", "both")
    agent_scrambles = mode in ("agent", "both")
    zapi_ini = work + "/zapi-%s.ini" % mode
    with open(work + "/zapi.ini") as f, open(zapi_ini, "w") as out:
        out.write(f.read())
        out.write("\n[Communications]\nDataEncryption = %s\n" % ("yes" if client_scrambles else "no"))
    agent_ini = work + "/agent-%s.ini" % mode
    with open(agent_ini, "w") as out:
        out.write("[Communications]\nDataEncryption = %s\n" % ("yes" if agent_scrambles else "no"))
    ports = work + "/ports-" + mode
    broker_env = dict(base_env, QORCONFIG=agent_ini)
    broker = subprocess.Popen([os.path.join(build, "platform/broker/qorrqb"), "-f", work + "/broker.ini",
                               "-P", ports, "-l", work + "/broker-%s.log" % mode], env=broker_env)
    try:
        found = wait_for_ports(ports)
        if found is None:
            return ["%s: the broker did not come up" % mode]
        udp_port, tcp_port = int(found[0]), int(found[1])
        trace = work + "/trace-" + mode
        env = dict(base_env, ZAPIINI=zapi_ini)
        watch = ["strace", "-f", "-qq", "-xx", "-s", "65536", "-o", trace,
                 "-e", "trace=write,sendto,sendmsg,read,recvfrom"] if HAVE_STRACE else []
        session = subprocess.Popen(
            watch + [os.path.join(build, "tools/zapitest/zapitest")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
        session.stdin.write("DSN=Sample;UID=scott;PWD=%s\n%s\n" % (PASSWORD, QUERY))
        session.stdin.flush()
        # A plain ONC RPC client of the platform's library, over TCP and UDP, meanwhile.
        address = "127.0.0.1.%d.%d" % (tcp_port // 256, tcp_port % 256)
        plain = subprocess.run(["rpcinfo", "-a", address, "-T", "tcp", "300272", "1"],
                               capture_output=True, text=True, timeout=60)
        if "ready and waiting" not in plain.stdout:
            failures.append("%s: libtirpc client over TCP: %s%s" % (mode, plain.stdout, plain.stderr))
        address = "127.0.0.1.%d.%d" % (udp_port // 256, udp_port % 256)
        plain = subprocess.run(["rpcinfo", "-a", address, "-T", "udp", "300272", "1"],
                               capture_output=True, text=True, timeout=60)
        if "ready and waiting" not in plain.stdout:
            failures.append("%s: libtirpc client over UDP: %s%s" % (mode, plain.stdout, plain.stderr))
        out, _ = session.communicate("quit\n", timeout=120)

        rows = normalise(zapitest_rows(out))
        expected = normalise(sqlite_rows(work + "/sample.db"))
        if not expected or rows != expected:
            failures.append("%s: zapitest rows %s, sqlite3 %s\n%s" % (mode, rows, expected, out))
        if HAVE_STRACE:
            sent = traced_buffers(trace, ["write", "sendto", "sendmsg"])
            received = traced_buffers(trace, ["read", "recvfrom"])
            sent_scrambled = scrambled_fragments(sent)
            received_scrambled = scrambled_fragments(received)
            if client_scrambles != bool(sent_scrambled):
                failures.append("%s: scrambled fragments sent by zapitest: %s" % (mode, sent_scrambled))
            if client_scrambles and any(seed == 0 for _, seed in sent_scrambled):
                failures.append("%s: a seed word of 0" % mode)
            # Only the agent's replies can come scrambled: the broker answers in clear.
            if agent_scrambles != bool(received_scrambled):
                failures.append("%s: scrambled fragments read by zapitest: %s" % (mode, received_scrambled))
            print("%s: zapitest wrote %d buffers, %d of them scrambled fragments; read %d, %d scrambled %s"
                  % (mode, len(sent), len(sent_scrambled), len(received), len(received_scrambled),
                     ["header %08x seed %08x" % h for h in (sent_scrambled + received_scrambled)[:2]]))
            in_clear = any(PASSWORD.encode() in b for b in sent)
            if in_clear == client_scrambles:
                failures.append("%s: password %s on the wire" % (mode, "in clear" if in_clear else "not seen"))
    finally:
        broker.terminate()
        broker.wait(timeout=30)
    log = open(work + "/broker-%s.log" % mode).read()
    if "unmapped" not in log:
        failures.append("%s: no unmap in the broker's log:\n%s" % (mode, log))
    return failures


HAVE_STRACE = shutil.which("strace") is not None
if not HAVE_STRACE:
    print("no strace: the records on the wire are not checked")
failures = []
with tempfile.TemporaryDirectory() as work:
    subprocess.run(["bash", os.path.join(source, "agents/odbc/demo/setup.sh"), work, build], check=True,
                   capture_output=True)
    base_env = dict(os.environ, ODBCINI=work + "/odbc.ini", ODBCSYSINI=work)
    base_env.pop("QORCONFIG", None)
    for mode in ("none", "client", "agent", "both"):
        result = run(mode, work, base_env)
        print("%s: %s" % (mode, "ok" if not result else "FAILED"))
        failures += result

for f in failures:
    print(f)
sys.exit(1 if failures else 0)

#!/usr/bin/python3
"""The same SELECTs through zapitest (client library, broker stand-in, ODBC agent over SQLite),
through unixODBC's isql on the same data source, and through sqlite3: the values must agree.
Usage: differential_test.py SOURCE_ROOT BUILD_ROOT"""
import os
import subprocess
import sys
import tempfile
import time

source, build = sys.argv[1], sys.argv[2]
QUERIES = [
    "SELECT id, name, quantity, price FROM parts ORDER BY id",
    "SELECT name, quantity * 2, price FROM parts WHERE quantity IS NULL OR quantity > 100 ORDER BY name",
    "SELECT count(*), sum(quantity) FROM parts",
    "SELECT id, part, arrived, checked FROM deliveries ORDER BY id",
]


def number_or_text(value):
    """Values compared as numbers where they read as numbers: 0.1 and 0.10 are one value."""
    if value is None:
        return None
    try:
        return round(float(value), 9)
    except ValueError:
        return value


def normalise(rows):
    return [tuple(number_or_text(v) for v in row) for row in rows]


def zapitest_rows(output):
    """Rows of each result: the lines between the rule line and the count line."""
    results, current, inside = [], [], False
    for line in output.splitlines():
        if line.startswith("SQL>"):
            line = line[4:]
        if set(line.strip()) <= set("-+") and "-" in line:
            inside, current = True, []
            continue
        if inside and line.endswith("row(s) fetched."):
            results.append(current)
            inside = False
            continue
        if inside:
            cells = [c.strip() for c in line.split("|")]
            current.append([None if c and set(c) == {"*"} else c for c in cells])
    return results


def isql_rows(query, env):
    out = subprocess.run(["isql", "-b", "-d|", "sample"], input=query + "\n", env=env,
                         capture_output=True, text=True, timeout=60).stdout
    rows = []
    for line in out.splitlines():
        if not line.strip() or line.startswith("SQL"):
            continue
        rows.append([c if c != "" else None for c in line.split("|")])
    return rows


def sqlite_rows(database, query):
    out = subprocess.run(["sqlite3", "-separator", "|", "-nullvalue", "\x01", database, query],
                         capture_output=True, text=True, timeout=60, check=True).stdout
    return [[None if c == "\x01" else c for c in line.split("|")] for line in out.splitlines()]


failures = 0
with tempfile.TemporaryDirectory() as work:
    subprocess.run(["bash", os.path.join(source, "agents/odbc/demo/setup.sh"), work, build], check=True,
                   capture_output=True)
    env = dict(os.environ, ODBCINI=work + "/odbc.ini", ODBCSYSINI=work, ZAPIINI=work + "/zapi.ini")
    broker = subprocess.Popen([os.path.join(build, "platform/broker/qorrqb"), "-f", work + "/broker.ini",
                               "-P", work + "/ports", "-l", work + "/broker.log"], env=env)
    try:
        for _ in range(100):
            if os.path.exists(work + "/ports") and os.path.getsize(work + "/ports") > 0:
                break
            time.sleep(0.05)
        session = "DSN=Sample\n" + "\n".join(QUERIES) + "\nquit\n"
        out = subprocess.run([os.path.join(build, "tools/zapitest/zapitest")], input=session, env=env,
                             capture_output=True, text=True, timeout=120).stdout
        through_zapi = zapitest_rows(out)
        if len(through_zapi) != len(QUERIES):
            print("zapitest gave %d results for %d queries:\n%s" % (len(through_zapi), len(QUERIES), out))
            failures += 1
        for index, query in enumerate(QUERIES):
            if index >= len(through_zapi):
                break
            zapi = normalise(through_zapi[index])
            odbc = normalise(isql_rows(query, env))
            third = normalise(sqlite_rows(work + "/sample.db", query))
            if not (zapi == odbc == third):
                print("differ for %s\n zapitest %s\n isql     %s\n sqlite3  %s" % (query, zapi, odbc, third))
                failures += 1
    finally:
        broker.terminate()
        broker.wait(timeout=30)

print("%d passed, %d failed" % (len(QUERIES) - failures if failures <= len(QUERIES) else 0, failures))
sys.exit(1 if failures else 0)

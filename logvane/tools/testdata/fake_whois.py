# A whois server (one query line in, free text out, then close) on 127.0.0.1 for the tests.
# Usage: fake_whois.py SCRIPT PORTFILE LOG. SCRIPT is JSON: {"query": [mode, text], ...,
# "*": [mode, text]}; modes: reply, silent (read, never answer), close (close at once),
# split (send text in two sends, cut at its middle), drip (text's first byte, then one byte
# every 0.1 s for up to 30 s), flood (text over and over, as fast as it is read, for up to
# 30 s). The port goes into PORTFILE; every
# request is appended to LOG in hexadecimal, one line each.
import json, socket, sys, threading, time

script = json.load(open(sys.argv[1]))
log = sys.argv[3]
lock = threading.Lock()

def serve(conn):
    try:
        data = b""
        while not data.endswith(b"\n"):
            chunk = conn.recv(4096)
            if not chunk:
                break
            data += chunk
        with lock:
            with open(log, "a") as f:
                f.write(data.hex() + "\n")
        key = data.decode("latin-1").strip()
        mode, text = script.get(key, script.get("*", ["reply", "No match for " + key + "\n"]))
        body = text.encode("latin-1")
        if mode == "silent":
            time.sleep(30)
        elif mode == "close":
            pass
        elif mode == "drip":
            end = time.time() + 30
            while time.time() < end:
                conn.sendall(body[:1])
                time.sleep(0.1)
        elif mode == "flood":
            end = time.time() + 30
            while time.time() < end:
                conn.sendall(body * 64)
        elif mode == "split":
            half = len(body) // 2
            conn.sendall(body[:half])
            time.sleep(0.3)
            conn.sendall(body[half:])
        else:
            conn.sendall(body)
    finally:
        conn.close()

s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(16)
with open(sys.argv[2] + ".part", "w") as f:
    f.write(str(s.getsockname()[1]))
import os
os.rename(sys.argv[2] + ".part", sys.argv[2])
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()

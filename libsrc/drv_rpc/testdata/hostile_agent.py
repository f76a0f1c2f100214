# A dbsv agent that misbehaves once: record marking over the listening socket it inherits as
# descriptor 3. Usage: hostile_agent.py MODE CALL_LOG [INTERVAL]. Every call is answered (code 0,
# a cursor handle for cursor calls) except the first prepare, which by MODE gets no reply (drop),
# endless 4,096-byte fragments (endless), endless empty fragments (empty), its reply one byte per
# INTERVAL seconds (trickle), or its reply behind a stray one of another id (stray; every reply
# then has one). Each call's procedure number is appended to CALL_LOG as it comes.
import socket
import struct
import sys
import threading
import time

mode = sys.argv[1]
call_log = sys.argv[2]
interval = float(sys.argv[3]) if len(sys.argv) > 3 else 2.0
first_prepare = threading.Lock()
prepared = [False]


def read_exact(conn, length):
    data = bytearray(length)
    view = memoryview(data)
    got = 0
    while got < length:
        count = conn.recv_into(view[got:])
        if count == 0:
            raise EOFError
        got += count
    return bytes(data)


def read_call(conn):
    start = None
    while True:
        (header,) = struct.unpack('>I', read_exact(conn, 4))
        fragment = read_exact(conn, header & 0x7FFFFFFF)
        if start is None:
            start = fragment[:24]
        if header & 0x80000000:
            words = struct.unpack('>6I', start)
            return words[0], words[5]


def reply(xid, results):
    payload = struct.pack('>6I', xid, 1, 0, 0, 0, 0) + results
    return struct.pack('>I', 0x80000000 | len(payload)) + payload


def results(procedure):
    if procedure == 8:  # cursor: code and handle
        return struct.pack('>iI', 0, 0x00C0FFEE)
    if procedure == 3:  # errinfo: code, native error, no texts
        return struct.pack('>iiI', 0, 0, 0)
    return struct.pack('>i', 0)


def misbehave(conn, xid, procedure):
    if mode == 'drop':
        return
    if mode == 'endless':
        fragment = struct.pack('>I', 4096) + b'x' * 4096
        while True:
            conn.sendall(fragment)
    if mode == 'empty':
        headers = struct.pack('>I', 0) * 1024
        while True:
            conn.sendall(headers)
    if mode == 'trickle':
        for byte in reply(xid, results(procedure)):
            conn.sendall(bytes([byte]))
            time.sleep(interval)


def serve(conn):
    try:
        while True:
            xid, procedure = read_call(conn)
            with open(call_log, 'a') as log:
                log.write('%d\n' % procedure)
            if procedure == 12 and mode != 'stray':
                with first_prepare:
                    first = not prepared[0]
                    prepared[0] = True
                if first:
                    misbehave(conn, xid, procedure)
                    continue
            out = reply(xid, results(procedure))
            if mode == 'stray':
                out = reply(xid ^ 0x5555, struct.pack('>iI', 7, 7)) + out
            conn.sendall(out)
    except (EOFError, OSError):
        pass
    finally:
        conn.close()


listener = socket.socket(fileno=3)
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()

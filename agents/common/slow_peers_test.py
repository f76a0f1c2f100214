#!/usr/bin/env python3
"""An agent on inherited loopback sockets, with three clients that misbehave beside one that does
not: one sends calls and never reads the replies, one trickles a call a byte at a time, one sends
half a call and stops. The well-behaved client's calls must be answered promptly throughout, the
three bad links dropped within the record time-out, and the agent's memory must stay bounded.

Usage: slow_peers_test.py AGENT [AGENT ...]   (each run in turn; exit status 0 when all pass)
"""
import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time

RECORD_TIMEOUT = 2      # seconds, given to the agent through its settings file
RUN_SECONDS = 16        # how long the normal client keeps calling
# 100 ms is the goal on a quiet machine; the bound leaves room for a loaded one.
LATENCY_BOUND = 0.5
# Seconds from the start by which each bad link must be gone: the record time-out and room for a
# loaded machine; the non-reader's replies first fill the kernel's socket buffers, and its
# time-out runs only from the first reply the agent itself has to keep. How long the filling
# takes follows the agent's speed: about 4 s for a sanitized agent on a quiet machine, over 7 s
# with the whole suite running beside it.
DROP_BOUND = {'trickler': RECORD_TIMEOUT + 2.0, 'half record': RECORD_TIMEOUT + 2.0,
              'non-reader': RECORD_TIMEOUT + 12.0}
RSS_GROWTH_BOUND_KIB = 32 * 1024


def call_record(xid, procedure=99):
    """A dbsv (300272 version 2) call with null credentials; procedure 99 is served by nobody, so
    every agent answers it at once with PROC_UNAVAIL."""
    body = struct.pack('>10I', xid, 0, 2, 300272, 2, procedure, 0, 0, 0, 0)
    return struct.pack('>I', 0x80000000 | len(body)) + body


def read_record(sock, deadline):
    """One whole reply record (fragment headers removed), or None at the deadline or the end."""
    body = b''
    while True:
        header = read_exact(sock, 4, deadline)
        if header is None:
            return None
        (word,) = struct.unpack('>I', header)
        part = read_exact(sock, word & 0x7FFFFFFF, deadline)
        if part is None:
            return None
        body += part
        if word & 0x80000000:
            return body


def read_exact(sock, count, deadline):
    data = b''
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([sock], [], [], left)
        if not ready:
            return None
        chunk = sock.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def resident_kib(pid):
    with open('/proc/%d/status' % pid) as status:
        for line in status:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    return -1


def ended_unread(sock):
    """True once the peer closed or reset the link, without reading anything from it."""
    poller = select.poll()
    poller.register(sock, select.POLLRDHUP)
    for _, events in poller.poll(0):
        if events & (select.POLLRDHUP | select.POLLHUP | select.POLLERR):
            return True
    return False


def ended_read(sock):
    """True once the peer closed or reset the link; whatever came is read and dropped."""
    try:
        while True:
            chunk = sock.recv(65536, socket.MSG_DONTWAIT)
            if not chunk:
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True


def start_agent(program, directory):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(('127.0.0.1', 0))
    listener.listen(64)
    datagram = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    datagram.bind(('127.0.0.1', 0))
    settings = os.path.join(directory, 'qor.ini')
    with open(settings, 'w') as f:
        f.write('[Agent]\nRecordTimeout = %d\n' % RECORD_TIMEOUT)
    env = dict(os.environ, QORCONFIG=settings)
    tcp_fd, udp_fd = listener.fileno(), datagram.fileno()

    def on_inherited_descriptors():
        t, u = os.dup(tcp_fd), os.dup(udp_fd)
        os.dup2(t, 3)
        os.dup2(u, 4)

    agent = subprocess.Popen(
        [os.path.abspath(program), '+internal', 'tcp=3,udp=4', '+loglevel', '6',
         '+logfile', os.path.join(directory, 'agent.log')],
        env=env, cwd=directory, close_fds=False, preexec_fn=on_inherited_descriptors,
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port = listener.getsockname()[1]
    listener.close()
    datagram.close()
    return agent, port


def connect(port, receive_buffer=None):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer is not None:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.connect(('127.0.0.1', port))
    return sock


def normal_call(sock, xid):
    """One call and its reply on the well-behaved link; the seconds it took."""
    start = time.monotonic()
    sock.sendall(call_record(xid))
    reply = read_record(sock, start + 10)
    if reply is None:
        raise AssertionError('call %d got no reply' % xid)
    got_xid, direction, status, _, _, accept = struct.unpack('>6I', reply[:24])
    if (got_xid, direction, status, accept) != (xid, 1, 0, 3):
        raise AssertionError('call %d: unexpected reply %r' % (xid, reply[:24]))
    return time.monotonic() - start


def run(program):
    name = os.path.basename(program)
    failures = []
    with tempfile.TemporaryDirectory() as directory:
        agent, port = start_agent(program, directory)
        try:
            normal = None
            for _ in range(100):
                try:
                    normal = connect(port)
                    break
                except OSError:
                    time.sleep(0.05)
            if normal is None:
                return ['%s: cannot connect' % name]
            normal_call(normal, 1)
            rss_before = resident_kib(agent.pid)

            non_reader = connect(port, receive_buffer=4096)
            non_reader.setblocking(False)
            blob = b''.join(call_record(1000 + i) for i in range(1000))
            blob_at = 0
            trickler = connect(port)
            trickled_call = call_record(7)
            trickled = 0
            half = connect(port)
            half.sendall(call_record(8)[:20])

            start = time.monotonic()
            gone = {}
            worst = 0.0
            calls = 0
            rss_peak = rss_before
            xid = 2
            next_trickle = start
            while time.monotonic() - start < RUN_SECONDS:
                now = time.monotonic()
                if 'non-reader' not in gone:
                    for _ in range(20):
                        try:
                            sent = non_reader.send(blob[blob_at:])
                        except BlockingIOError:
                            break
                        except OSError:
                            gone['non-reader'] = now - start
                            break
                        blob_at = (blob_at + sent) % len(blob)
                    if 'non-reader' not in gone and ended_unread(non_reader):
                        gone['non-reader'] = now - start
                if 'trickler' not in gone and now >= next_trickle and trickled < len(trickled_call):
                    try:
                        trickler.send(trickled_call[trickled:trickled + 1])
                        trickled += 1
                    except OSError:
                        pass
                    next_trickle = now + 0.2
                if 'trickler' not in gone and ended_read(trickler):
                    gone['trickler'] = now - start
                if 'half record' not in gone and ended_read(half):
                    gone['half record'] = now - start
                worst = max(worst, normal_call(normal, xid))
                xid += 1
                calls += 1
                rss_peak = max(rss_peak, resident_kib(agent.pid))
                time.sleep(0.03)

            print('%s: %d calls, slowest %.1f ms; dropped after (s): %s; trickled %d of %d bytes; '
                  'RSS %d -> %d KiB' % (name, calls, worst * 1000,
                                        ', '.join('%s %.2f' % kv for kv in sorted(gone.items())),
                                        trickled, len(trickled_call), rss_before, rss_peak))
            if worst > LATENCY_BOUND:
                failures.append('%s: a call waited %.3f s' % (name, worst))
            for link in ('non-reader', 'trickler', 'half record'):
                if link not in gone:
                    failures.append('%s: the %s was never dropped' % (name, link))
                elif gone[link] > DROP_BOUND[link]:
                    failures.append('%s: the %s was dropped only after %.2f s' % (name, link, gone[link]))
            if trickled >= len(trickled_call):
                failures.append('%s: the trickled call came whole before its link was dropped' % name)
            if rss_peak - rss_before > RSS_GROWTH_BOUND_KIB:
                failures.append('%s: resident memory grew by %d KiB' % (name, rss_peak - rss_before))
            if agent.poll() is not None:
                failures.append('%s: the agent ended with %s' % (name, agent.returncode))
            else:
                normal_call(normal, xid)
            for sock in (normal, non_reader, trickler, half):
                sock.close()
        except AssertionError as error:
            failures.append('%s: %s' % (name, error))
        finally:
            if agent.poll() is None:
                agent.kill()
            agent.wait()
    return failures


def main():
    failures = []
    for program in sys.argv[1:]:
        failures += run(program)
    for failure in failures:
        print('FAILED ' + failure)
    return 1 if failures or len(sys.argv) < 2 else 0


if __name__ == '__main__':
    sys.exit(main())

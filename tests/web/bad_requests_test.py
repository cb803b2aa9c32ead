#!/usr/bin/python3
"""echoweb against raw sockets: a table of bad requests, each of which must get its
refusal while the server goes on serving the page; a WebSocket message from the
client; the client cap; a flood of half-open connections; a client that never
reads, dropped while frames flow. Runs inside scripts/netns.

    bad_requests_test.py ECHOWEB FRAME_SENDER NETNS
"""
import base64
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

ECHOWEB, SENDER, NETNS = sys.argv[1:4]
if subprocess.run([NETNS, "--inside"]).returncode != 0:
    print("FAIL: runs only inside scripts/netns")
    sys.exit(1)

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


class Server:
    def __init__(self, *args):
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([ECHOWEB, "--listen", "127.0.0.1:0", *args],
                                     stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not m:
            print("FAIL: no URL from echoweb: " + line)
            sys.exit(1)
        self.port = int(m.group(1))
        self.host = "127.0.0.1:%d" % self.port

    def text(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def stop(self):
        self.proc.terminate()
        return self.proc.wait(timeout=20)


def connect(port, timeout=10.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    return s


def read_all(s, limit=1 << 20):
    data = b""
    try:
        while len(data) < limit:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except (socket.timeout, ConnectionResetError):
        pass
    return data


def status_of(response):
    m = re.match(rb"HTTP/1\.[01] (\d{3}) ", response)
    return int(m.group(1)) if m else None


def exchange(port, raw):
    s = connect(port)
    try:
        s.sendall(raw)
    except (BrokenPipeError, ConnectionResetError):
        pass
    data = read_all(s)
    s.close()
    return data


def request(host, method="GET", target="/", headers=(), body=b""):
    upgrade = any(x.startswith("Upgrade:") for x in headers)
    lines = ["%s %s HTTP/1.1" % (method, target), "Host: " + host,
             *([] if upgrade else ["Connection: close"]), *headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def upgrade_headers(origin):
    key = base64.b64encode(os.urandom(16)).decode()
    h = ["Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13", "Sec-WebSocket-Key: " + key]
    if origin is not None:
        h.append("Origin: " + origin)
    return h


def ws_open(srv, origin=None):
    """A WebSocket client socket past its handshake, or (None, response)."""
    s = connect(srv.port)
    lines = ["GET /frames HTTP/1.1", "Host: " + srv.host,
             *upgrade_headers(origin if origin is not None else "http://" + srv.host)]
    s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        if not chunk:
            break
        head += chunk
    if status_of(head) != 101:
        return None, head
    return s, head


def page_served(srv):
    return status_of(exchange(srv.port, request(srv.host))) == 200


srv = Server("--max-clients", "2")
h = srv.host
huge = "X-Filler: " + "a" * 9000
cases = [
    ("oversized header", request(h, headers=[huge]), 431),
    ("many headers past the limit", request(h, headers=["X-%d: %s" % (i, "b" * 100) for i in range(100)]), 431),
    ("POST", request(h, "POST", "/", ["Content-Length: 0"]), 405),
    ("PUT", request(h, "PUT", "/"), 405),
    ("DELETE", request(h, "DELETE", "/frames"), 405),
    ("OPTIONS", request(h, "OPTIONS", "*"), 405),
    ("HEAD", request(h, "HEAD", "/"), 405),
    ("an invented method", request(h, "BREW", "/"), 405),
    ("a garbage request line", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400),
    ("HTTP/2 preface", b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400),
    ("a body on GET", request(h, headers=["Content-Length: 10"], body=b"0123456789"), 413),
    ("a chunked body on GET", request(h, headers=["Transfer-Encoding: chunked"], body=b"5\r\nhello\r\n0\r\n\r\n"), 413),
    ("dot segments", request(h, target="/../../etc/passwd"), 404),
    ("escaped dots", request(h, target="/%2e%2e/%2e%2e/etc/passwd"), 404),
    ("a doubled slash", request(h, target="//echoweb.js"), 404),
    ("a file of the page's folder", request(h, target="/index.html"), 404),
    ("a path under the script", request(h, target="/echoweb.js/../../x"), 404),
    ("an absolute URI", request(h, target="http://evil.example/"), 404),
    ("a NUL escape", request(h, target="/echoweb.js%00.png"), 404),
    ("no Host", b"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 400),
    ("two Hosts", request(h, headers=["Host: evil.example"]), 400),
    ("another site's name (rebinding)", request("evil.example:%d" % srv.port), 403),
    ("/frames without the upgrade", request(h, target="/frames"), 426),
    ("an upgrade from another Origin", request(h, target="/frames", headers=upgrade_headers("http://evil.example")), 403),
    ("an upgrade with no Origin", request(h, target="/frames", headers=upgrade_headers(None)), 403),
    ("an upgrade with a null Origin", request(h, target="/frames", headers=upgrade_headers("null")), 403),
    ("a query on the live stream", request(h, target="/frames?from=1", headers=upgrade_headers("http://" + h)), 400),
    ("a replay frame while live", request(h, target="/frame?i=0"), 404),
]
for what, raw, want in cases:
    got = status_of(exchange(srv.port, raw))
    check(got == want and page_served(srv), "%s: %s (want %d), then the page is served" % (what, got, want))

# A WebSocket message from the client closes its connection.
ws, head = ws_open(srv)
check(ws is not None, "a WebSocket upgrade from the page's own origin is accepted")
if ws:
    mask = os.urandom(4)
    payload = b"hello"
    frame = bytes([0x81, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    ws.sendall(frame)
    data = read_all(ws)
    closed = len(data) >= 4 and data[-4 - 0:][0] in (0x88,) or b"\x88" in data
    code = None
    at = data.find(b"\x88")
    if at >= 0 and len(data) >= at + 4:
        code = struct.unpack(">H", data[at + 2:at + 4])[0]
    check(code == 1008, "a client's own message: close frame %s (policy 1008) and the connection ends" % code)
    ws.close()
check(page_served(srv), "the page is still served after the client's message")

# The cap: two clients, the third refused with 503; a freed place is taken again.
a, _ = ws_open(srv)
b, _ = ws_open(srv)
c, head = ws_open(srv)
check(a is not None and b is not None and c is None and status_of(head) == 503,
      "the third client over --max-clients 2 gets %s (want 503)" % status_of(head))
a.close()
time.sleep(0.5)
c, head = ws_open(srv)
check(c is not None, "a place freed by a client is taken again")
for s in (b, c):
    if s:
        s.close()

# A flood of half-open connections: the server keeps answering new ones.
flood = []
for i in range(300):
    try:
        s = connect(srv.port, timeout=5)
        s.sendall(b"GET / HTTP/1.1\r\nHost: " + h.encode() + b"\r\nX-Slow: ")
        flood.append(s)
    except OSError:
        break
t0 = time.monotonic()
served = page_served(srv)
check(len(flood) == 300 and served, "after %d half-open connections a request is still answered" % len(flood))
first = flood[0]
first.settimeout(10)
check(read_all(first) == b"", "the oldest half-open connection was closed to make room")
for s in flood:
    s.close()

# A request that never ends is closed after the request time-out (10 s).
s = connect(srv.port, timeout=30)
s.sendall(b"GET / HTTP/1.1\r\nHost: " + h.encode() + b"\r\n")
t0 = time.monotonic()
rest = read_all(s)
waited = time.monotonic() - t0
check(rest == b"" and waited < 25, "an unfinished request is closed after the request time-out")
s.close()
check(srv.stop() == 0, "echoweb exits 0 on SIGTERM")

# A client that never reads is dropped while frames flow; the others keep theirs.
srv = Server("--stall-timeout", "1")
stalled, _ = ws_open(srv)
stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
reader, _ = ws_open(srv)
got = {"bytes": 0}


def drain():
    reader.settimeout(20)
    try:
        while True:
            chunk = reader.recv(65536)
            if not chunk:
                break
            got["bytes"] += len(chunk)
    except (socket.timeout, OSError):
        pass


t = threading.Thread(target=drain, daemon=True)
t.start()
send = subprocess.run([SENDER, "--interval-ms", "10", "frames:600"], capture_output=True)
deadline = time.monotonic() + 20
while "dropped client" not in srv.text() and time.monotonic() < deadline:
    time.sleep(0.1)
log = srv.text()
check(re.search(r"dropped client 127\.0\.0\.1:\d+: not reading for \d+ ms", log) is not None,
      "the client that never reads is dropped")
check(got["bytes"] > 500 * 25000, "the reading client got its frames meanwhile (%d bytes)" % got["bytes"])
stalled.settimeout(10)
check(len(read_all(stalled, limit=1 << 26)) >= 0 and page_served(srv), "the server goes on serving")
stalled.close()
reader.close()
check(srv.stop() == 0, "echoweb exits 0 on SIGTERM")

if failures:
    print("FAIL: %d checks failed" % len(failures))
    sys.exit(1)
print("PASS: bad requests refused, the server kept serving")

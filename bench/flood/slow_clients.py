#!/usr/bin/env python3
"""Holds N slow connections to a server: each sends a request header a byte
every few seconds and, when the server drops it, comes back (as a slow-loris
client does). Runs until killed. Usage: slow_clients.py PORT N"""
import selectors
import socket
import sys
import time

port, n = int(sys.argv[1]), int(sys.argv[2])
sel = selectors.DefaultSelector()
REQUEST = b"GET /probe.txt HTTP/1.0\r\nX-Slow: " + b"a" * 1000


def open_one():
    s = socket.socket()
    s.setblocking(False)
    s.connect_ex(("127.0.0.1", port))
    sel.register(s, selectors.EVENT_READ, [0])


for _ in range(n):
    open_one()
reopened = 0
last = time.time()
while True:
    for key, _ in sel.select(timeout=0.5):
        s = key.fileobj
        try:
            data = s.recv(4096)
        except OSError:
            data = b""
        if not data:
            sel.unregister(s)
            s.close()
            open_one()
            reopened += 1
    if time.time() - last > 3:
        last = time.time()
        for key in list(sel.get_map().values()):
            pos = key.data[0]
            try:
                key.fileobj.send(REQUEST[pos % len(REQUEST):pos % len(REQUEST) + 1])
                key.data[0] = pos + 1
            except OSError:
                pass
        print(f"slow connections {len(sel.get_map())}, reopened {reopened}", file=sys.stderr, flush=True)

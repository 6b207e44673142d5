#!/usr/bin/env python3
"""Asks for a small file over and over, one connection per request, for S
seconds; prints answers per second. Usage: normal_client.py PORT S"""
import socket
import sys
import time

port, secs = int(sys.argv[1]), float(sys.argv[2])
req = b"GET /probe.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"
ok = failed = 0
end = time.time() + secs
while time.time() < end:
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=2)
        s.sendall(req)
        data = b""
        while True:
            d = s.recv(65536)
            if not d:
                break
            data += d
        s.close()
        if data.endswith(b"probe"):
            ok += 1
        else:
            failed += 1
    except OSError:
        failed += 1
print(f"{ok / secs:.0f} answers/s ({failed} failed)")

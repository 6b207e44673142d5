"""A TLS mail server that gives up at once: on 127.0.0.1, TLS from the first
byte, it greets, reads the client's first line, answers 421 and closes the
connection without TLS's closing alert (with it, given --clean; with a
reset instead of an ordinary close, given --reset). Given --garbage, it
answers with bytes that are no TLS record at all instead of the 421.

usage: tls_bare_close_server.py CERT KEY [--clean | --reset | --garbage]

Prints "READY <port>"; serves one connection and ends (or after 30 s).
"""
import os
import socket
import ssl
import struct
import sys


def main():
    clean = "--clean" in sys.argv[3:]
    reset = "--reset" in sys.argv[3:]
    garbage = "--garbage" in sys.argv[3:]
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    print("READY %d" % listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    conn.settimeout(30)
    tls = context.wrap_socket(conn, server_side=True)
    lines = tls.makefile("rb")
    tls.sendall(b"220 bare ready\r\n")
    if lines.readline():
        if garbage:
            raw = socket.socket(fileno=os.dup(tls.fileno()))
            raw.sendall(b"\x17\x03\x03\x00\x20" + b"\x00" * 32)
            raw.close()
        else:
            tls.sendall(b"421 4.3.2 Service shutting down\r\n")
    if reset:
        # Closed with a reset right behind the reply: both arrive together.
        tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        tls.close()
        return
    if clean:
        try:
            tls = tls.unwrap()  # the closing alert
        except (OSError, ssl.SSLError):
            pass
    # Only the socket's own end; a TLS socket's shutdown sends no alert.
    try:
        tls.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    tls.close()


if __name__ == "__main__":
    main()

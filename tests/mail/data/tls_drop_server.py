"""A TLS mail server that walks away, on 127.0.0.1, TLS from the first byte.

usage: tls_drop_server.py CERT KEY [MODE]

MODE says how it walks away:
  data     (the default) answers the dialogue up to DATA, reads a little of
           the mail data, then closes while the client is still sending;
  bare     greets, reads the client's first line, answers 421 and closes
           the connection without TLS's closing alert;
  clean    the same, with the closing alert;
  reset    the same, closed with a reset right behind the 421;
  garbage  greets, reads the first line and answers with bytes that are no
           TLS record at all.

Prints "READY <port>"; serves one connection and ends (or after 30 s).
"""
import os
import socket
import ssl
import struct
import sys


def walk_away_mid_data(tls, lines, conn):
    replies = [b"250-drop\r\n250 AUTH PLAIN LOGIN\r\n", b"235 2.7.0 accepted\r\n", b"250 ok\r\n",
               b"250 ok\r\n", b"354 go ahead\r\n"]
    for reply in replies:
        if not lines.readline():
            return
        tls.sendall(reply)
    tls.recv(65536)
    # Closed without a word while the mail is still coming.
    conn.shutdown(socket.SHUT_RDWR)
    tls.close()


def give_up_at_once(tls, lines, mode):
    if lines.readline():
        if mode == "garbage":
            raw = socket.socket(fileno=os.dup(tls.fileno()))
            raw.sendall(b"\x17\x03\x03\x00\x20" + b"\x00" * 32)
            raw.close()
        else:
            tls.sendall(b"421 4.3.2 Service shutting down\r\n")
    if mode == "reset":
        # The reset comes right behind the reply: both arrive together.
        tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        tls.close()
        return
    if mode == "clean":
        try:
            tls = tls.unwrap()  # the closing alert
        except (OSError, ssl.SSLError):
            pass
    # Only the socket's own end: a TLS socket's shutdown sends no alert.
    try:
        tls.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    tls.close()


def main():
    mode = sys.argv[3] if len(sys.argv) > 3 else "data"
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
    if mode == "data":
        tls.sendall(b"220 drop ready\r\n")
        walk_away_mid_data(tls, lines, conn)
    else:
        tls.sendall(b"220 bare ready\r\n")
        give_up_at_once(tls, lines, mode)


if __name__ == "__main__":
    main()

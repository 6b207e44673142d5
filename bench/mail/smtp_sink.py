"""A minimal SMTP sink for the mail benchmark: answers the dialogue of one
mail after another on 127.0.0.1 and throws the mail data away.

usage: smtp_sink.py PORTFILE   (writes the chosen port to PORTFILE)
"""
import socket
import sys


def serve(conn):
    conn.sendall(b"220 sink ready\r\n")
    pending = b""
    buf = bytearray(1 << 20)
    view = memoryview(buf)
    while True:
        # Commands: one reply per line.
        while b"\n" not in pending:
            chunk = conn.recv(65536)
            if not chunk:
                return
            pending += chunk
        line, _, pending = pending.partition(b"\n")
        verb = line[:4].upper()
        if verb == b"DATA":
            conn.sendall(b"354 go ahead\r\n")
            tail = pending[-5:]
            done = (b"\r\n" + pending).endswith(b"\r\n.\r\n")
            pending = b""
            while not done:
                n = conn.recv_into(buf)
                if n == 0:
                    return
                tail = (tail + bytes(view[max(0, n - 5):n]))[-5:]
                done = tail.endswith(b"\r\n.\r\n")
            conn.sendall(b"250 discarded\r\n")
        elif verb == b"QUIT":
            conn.sendall(b"221 bye\r\n")
            return
        else:
            conn.sendall(b"250 ok\r\n")


def main():
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(4)
    srv.settimeout(600)
    with open(sys.argv[1], "w") as f:
        f.write(str(srv.getsockname()[1]))
    while True:
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            return
        with conn:
            conn.settimeout(120)
            try:
                serve(conn)
            except (socket.timeout, ConnectionError):
                pass


if __name__ == "__main__":
    main()

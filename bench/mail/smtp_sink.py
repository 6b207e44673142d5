"""A minimal SMTP sink for the mail benchmark: answers the dialogue of one
mail after another on 127.0.0.1 and throws the mail data away.

usage: smtp_sink.py PORTFILE [CERT KEY]

Writes the chosen port to PORTFILE. With a certificate and its key it offers
STARTTLS and, once protected, takes any AUTH PLAIN or LOGIN.
"""
import socket
import ssl
import sys


class TlsConn:
    """TLS over a plain socket through memory buffers: the socket is read in
    large pieces and decrypted in memory, so the sink costs few system calls
    and wake-ups and stays out of the way of the sender it measures."""

    def __init__(self, sock, context):
        self.sock = sock
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self.raw = bytearray(1 << 20)
        self.raw_view = memoryview(self.raw)
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self._flush()
                if not self._fill():
                    raise ConnectionError("closed during the handshake")
        self._flush()

    def _flush(self):
        data = self.outgoing.read()
        if data:
            self.sock.sendall(data)

    def _fill(self):
        n = self.sock.recv_into(self.raw)
        if n == 0:
            return False
        self.incoming.write(self.raw_view[:n])
        return True

    def recv(self, size):
        while True:
            try:
                return self.tls.read(size)
            except ssl.SSLWantReadError:
                if not self._fill():
                    return b""
            except ssl.SSLZeroReturnError:
                return b""

    def recv_into(self, buf):
        # Decrypted straight into the caller's buffer: reading into a new
        # bytes object of len(buf) for every record (16 KB at most) would
        # cost the sink more than the decryption itself.
        while True:
            try:
                return self.tls.read(len(buf), buf)
            except ssl.SSLWantReadError:
                if not self._fill():
                    return 0
            except ssl.SSLZeroReturnError:
                return 0

    def sendall(self, data):
        self.tls.write(data)
        self._flush()


def read_line(conn, pending):
    while b"\n" not in pending:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        pending += chunk
    line, _, pending = pending.partition(b"\n")
    return line.rstrip(b"\r"), pending


def serve(conn, context):
    conn.sendall(b"220 sink ready\r\n")
    pending = b""
    buf = bytearray(1 << 20)
    view = memoryview(buf)
    protected = False
    while True:
        line, pending = read_line(conn, pending)
        if line is None:
            return
        verb = line[:4].upper()
        if verb == b"EHLO":
            offers = [b"250-sink"]
            if context and not protected:
                offers.append(b"250-STARTTLS")
            if protected:
                offers.append(b"250-AUTH PLAIN LOGIN")
            offers.append(b"250 HELP")
            conn.sendall(b"\r\n".join(offers) + b"\r\n")
        elif verb == b"STAR" and context and not protected:
            conn.sendall(b"220 go ahead\r\n")
            conn = TlsConn(conn, context)
            protected = True
            pending = b""
        elif verb == b"AUTH":
            if line.upper().startswith(b"AUTH LOGIN"):
                conn.sendall(b"334 VXNlcm5hbWU6\r\n")
                _, pending = read_line(conn, pending)
                conn.sendall(b"334 UGFzc3dvcmQ6\r\n")
                _, pending = read_line(conn, pending)
            conn.sendall(b"235 2.7.0 accepted\r\n")
        elif verb == b"DATA":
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
    context = None
    if len(sys.argv) > 3:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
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
                serve(conn, context)
            except (socket.timeout, ConnectionError, ssl.SSLError):
                pass


if __name__ == "__main__":
    main()

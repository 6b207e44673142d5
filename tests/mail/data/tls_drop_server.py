"""A TLS mail server that walks away: answers the dialogue up to DATA on
127.0.0.1 (TLS from the first byte), reads a little of the mail data, then
closes the connection while the client is still sending.

usage: tls_drop_server.py CERT KEY

Prints "READY <port>"; serves one connection and ends (or after 30 s).
"""
import socket
import ssl
import sys


def main():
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
    tls.sendall(b"220 drop ready\r\n")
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


if __name__ == "__main__":
    main()

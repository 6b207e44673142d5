#!/usr/bin/env python3
"""A radio station on 127.0.0.1 for the player tests.

Serves station files (ASX playlists) under /radio/ and the Ogg stream named
on the command line as /stream.ogg, the way a radio server sends a live
stream: no length, the connection closed at its end. Prints "port N" once it
listens on a free port.
"""
import http.server
import sys
import urllib.parse

STREAM = sys.argv[1]


class Station(http.server.BaseHTTPRequestHandler):
    def playlist(self, ref):
        entry = '<ENTRY><REF HREF="%s"/></ENTRY>' % ref if ref else "<ENTRY><TITLE>nothing</TITLE></ENTRY>"
        return ('<ASX version="3.0"><TITLE>Test</TITLE>%s</ASX>\r\n' % entry).encode()

    def do_GET(self):
        path = urllib.parse.unquote(self.path)
        base = "http://127.0.0.1:%d" % self.server.server_port
        if path == "/stream.ogg":
            with open(STREAM, "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/ogg")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            return
        pages = {
            "/radio/Test Tone.asx": self.playlist(base + "/stream.ogg"),
            "/radio/Broken.asx": self.playlist(base + "/missing.ogg"),
            "/radio/Empty.asx": self.playlist(None),
        }
        body = pages.get(path)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "video/x-ms-asf")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Station)
server.daemon_threads = True
print("port %d" % server.server_port, flush=True)
server.serve_forever()

#!/usr/bin/env python3
"""A real FTP server on 127.0.0.1 for the tests: user bob (password secret)
in USERDIR, anonymous in ANONDIR, both allowed to write. Prints the port."""
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

user_dir, anon_dir = sys.argv[1], sys.argv[2]
authorizer = DummyAuthorizer()
authorizer.add_user("bob", "secret", user_dir, perm="elradfmw")
authorizer.add_anonymous(anon_dir, perm="elradfmw")
handler = FTPHandler
handler.authorizer = authorizer
handler.passive_ports = None
logging.basicConfig(level=logging.WARNING)
server = FTPServer(("127.0.0.1", 0), handler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()

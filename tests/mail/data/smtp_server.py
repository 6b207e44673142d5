"""A real SMTP server for the mail tests: aiosmtpd on 127.0.0.1.

usage: smtp_server.py FOLDER [LIFETIME_SECONDS] [OPTIONS]

  --tls starttls|tls   offer STARTTLS, or speak TLS from the first byte
  --cert FILE --key FILE   the server's certificate and key (PEM)
  --login USER:PASSWORD    the one login accepted (AUTH PLAIN and LOGIN)
  --mechanisms M[,M]       offer only these AUTH mechanisms
  --no-auth                offer no AUTH at all

Each accepted mail is written to FOLDER as NNN.eml (the data as received,
dot-stuffing undone) and NNN.env (sender and recipients). Every AUTH attempt
is appended to FOLDER/../auth.log as "MECHANISM USER ok|refused". Prints
"READY <port>" once it accepts connections and stops when standard input
closes or the lifetime passes.
"""
import logging
import os
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class SaveHandler:
    def __init__(self, folder, no_auth):
        self.folder = folder
        self.count = 0
        self.lock = threading.Lock()
        self.no_auth = no_auth

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.no_auth:
            responses = [r for r in responses if not r[4:].upper().startswith("AUTH")]
        return responses

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            base = os.path.join(self.folder, "%03d" % self.count)
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".env", "w") as f:
            f.write(envelope.mail_from + "\n")
            for r in envelope.rcpt_tos:
                f.write(r + "\n")
        os.rename(base + ".eml.part", base + ".eml")
        return "250 Message accepted for delivery"


class Authenticator:
    def __init__(self, login, log_path):
        self.user, _, self.password = login.partition(":")
        self.log_path = log_path

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login.decode("utf-8", "replace") == self.user
              and auth_data.password.decode("utf-8", "replace") == self.password)
        user = auth_data.login.decode("utf-8", "replace") if isinstance(auth_data, LoginPassword) else "?"
        with open(self.log_path, "a") as f:
            f.write("%s %s %s\n" % (mechanism, user, "ok" if ok else "refused"))
        # handled=False: aiosmtpd itself answers, 535 on a refusal.
        return AuthResult(success=ok, handled=False)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def option(args, name, default=None):
    if name in args:
        return args[args.index(name) + 1]
    return default


def main():
    # A refused handshake is what some tests want; its traceback is noise.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    folder = sys.argv[1]
    lifetime = float(sys.argv[2]) if len(sys.argv) > 2 and not sys.argv[2].startswith("--") else 120.0
    args = sys.argv[2:]
    os.makedirs(folder, exist_ok=True)
    port = free_port()
    tls = option(args, "--tls")
    login = option(args, "--login")
    mechanisms = option(args, "--mechanisms")
    no_auth = "--no-auth" in args
    params = {}
    if tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(option(args, "--cert"), option(args, "--key"))
        if tls == "starttls":
            params["tls_context"] = context
        else:
            params["ssl_context"] = context
            # The whole connection is protected: AUTH may be offered at once.
            params["auth_require_tls"] = False
    if login:
        params["authenticator"] = Authenticator(login, os.path.join(os.path.dirname(folder), "auth.log"))
    if mechanisms:
        wanted = mechanisms.upper().split(",")
        params["auth_exclude_mechanism"] = [m for m in ("LOGIN", "PLAIN") if m not in wanted]
    controller = Controller(SaveHandler(folder, no_auth), hostname="127.0.0.1", port=port,
                            data_size_limit=None, server_hostname="localhost", **params)
    controller.start()
    print("READY %d" % port, flush=True)
    done = threading.Event()

    def wait_stdin():
        try:
            sys.stdin.read()
        finally:
            done.set()

    threading.Thread(target=wait_stdin, daemon=True).start()
    done.wait(lifetime)
    controller.stop()


if __name__ == "__main__":
    main()

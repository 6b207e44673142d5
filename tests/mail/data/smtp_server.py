"""A real SMTP server for the mail tests: aiosmtpd on 127.0.0.1.

usage: smtp_server.py FOLDER [LIFETIME_SECONDS]

Each accepted mail is written to FOLDER as NNN.eml (the data as received,
dot-stuffing undone) and NNN.env (sender and recipients). Prints
"READY <port>" once it accepts connections and stops when standard input
closes or the lifetime passes.
"""
import os
import socket
import sys
import threading

from aiosmtpd.controller import Controller


class SaveHandler:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        self.lock = threading.Lock()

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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    folder = sys.argv[1]
    lifetime = float(sys.argv[2]) if len(sys.argv) > 2 else 120.0
    os.makedirs(folder, exist_ok=True)
    port = free_port()
    controller = Controller(SaveHandler(folder), hostname="127.0.0.1", port=port,
                            data_size_limit=None)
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

"""Reads a saved mail with Python's email package and writes what it holds.

usage: parse_mail.py MAIL.eml OUTDIR

OUTDIR/headers.txt: "Name: value" per header line; OUTDIR/date.txt: the Date
header read by email.utils as ISO 8601 (absent when it cannot be read as an
RFC 5322 date); OUTDIR/body.bin: the body
of a single-part mail, else OUTDIR/part0.bin for the text part and
OUTDIR/partN.name + OUTDIR/partN.bin for every attachment (decoded).
"""
import email
import email.policy
import email.utils
import os
import sys


def main():
    path, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.compat32)
    with open(os.path.join(out, "headers.txt"), "w") as f:
        for k, v in msg.items():
            f.write("%s: %s\n" % (k, v))
    if msg["Date"] is not None:
        try:
            when = email.utils.parsedate_to_datetime(msg["Date"])
            if when.tzinfo is not None:
                with open(os.path.join(out, "date.txt"), "w") as f:
                    f.write(when.isoformat())
        except (TypeError, ValueError):
            pass
    if not msg.is_multipart():
        with open(os.path.join(out, "body.bin"), "wb") as f:
            f.write(msg.get_payload(decode=False).encode("latin-1", "surrogateescape")
                    if isinstance(msg.get_payload(), str) else msg.get_payload())
        return
    parts = msg.get_payload()
    for i, part in enumerate(parts):
        if i == 0:
            payload = part.get_payload(decode=False)
            data = payload.encode("latin-1", "surrogateescape")
        else:
            data = part.get_payload(decode=True) or b""
            with open(os.path.join(out, "part%d.name" % i), "w") as f:
                f.write(part.get_filename() or "")
                f.write("\n")
                f.write(part.get_content_type())
        with open(os.path.join(out, "part%d.bin" % i), "wb") as f:
            f.write(data)
    print(len(parts))


if __name__ == "__main__":
    main()

#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace korvane::mail {

// Writes the current webcam photo as a JPEG file at `path`; true when written.
using SnapshotHook = std::function<bool(const QString& path)>;

// True when the command line asks for a mail to be sent (--send-mail).
bool is_send_mail_command(const QStringList& arguments);

// Sends one mail from the command line and returns the process exit code:
//   korvane --send-mail TO --from ADDR --server HOST[:PORT] [--name TEXT]
//           [--subject S] [--text T | --text -] [--attach FILE]... [--photo]
//           [--timeout SECONDS] [--security none|starttls|tls]
//           [--user NAME --password-file FILE|-] [--ca-file FILE]
// `arguments` is the whole command line, program name first; the program's
// own options (--home DIR, --port N, --idle-timeout S, --camera DEV, --no-gui) are accepted
// and skipped (the caller resolves `home`). --name defaults to the setting
// "TextFrom"; --photo writes `home`/photo-mail.jpg through `takeSnapshot` and
// attaches it first; "--text -" reads standard input.
// --security chooses plain SMTP (the default), STARTTLS or implicit TLS, and
// with it the default port (25, 587, 465); a login (--user) needs one of the
// two and takes its password from the first line of a file or of standard
// input, never from the command line. --ca-file adds a PEM certificate
// authority to the system's.
// The status lines of the mail form go to standard output, errors to standard
// error. Exit code 0 only when "E-Mail was sent!"; 1 when sending failed; 2
// for a bad command line. Needs a QCoreApplication; runs the event loop until
// the mail is done.
int run_send_mail_cli(const QStringList& arguments, const QString& home, const SnapshotHook& takeSnapshot);

} // namespace korvane::mail

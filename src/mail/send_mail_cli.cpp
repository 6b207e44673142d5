/*
 * Sends one mail from the command line. parse() reads the arguments into CliOptions and checks how
 * they combine; run_send_mail_cli() then validates the recipient, puts an optional snapshot taken
 * through the caller's hook before the listed attachments, and drives an SmtpClient inside a local
 * event loop until it reports finished. Statuses go to standard output line by line, and errors go
 * to standard error. The exit code is 2 for a bad command line or recipient, 1 when the photo or
 * the sending fails, and 0 when the client reports the mail sent.
 */
#include "mail/send_mail_cli.h"

#include "core/home.h"
#include "core/settings.h"
#include "mail/smtp_client.h"

#include <QEventLoop>
#include <QFile>

#include <cstdio>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace korvane::mail {

namespace {

const QString kPhotoName = QStringLiteral("photo-mail.jpg");
const QString kNoPhoto = QStringLiteral("Sorry, image JPEG not loaded. Please launch your webcam.");

void print_line(FILE* stream, const QString& text)
{
    // Multi-line statuses ("Cannot Connect to X" CR LF reason) print as lines.
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QByteArray bytes = t.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Flushed after each line, so a script reading the output through a pipe sees every status as
    // it happens.
    std::fflush(stream);
}

const char* const kUsage =
    "usage: korvane --send-mail TO --from ADDR --server HOST[:PORT] [--name TEXT]\n"
    "               [--subject S] [--text T | --text -] [--attach FILE]... [--photo]\n"
    "               [--timeout SECONDS] [--security none|starttls|tls]\n"
    "               [--user NAME --password-file FILE|-] [--ca-file FILE]\n"
    "  The port defaults to 25, 587 (starttls) or 465 (tls).\n";

// A password file holds one line; anything longer is not a password.
constexpr qint64 kMaxPasswordBytes = 4096;

// nameGiven and textFromStdin record how fields were filled, for the checks made after parsing and
// in run_send_mail_cli().
struct CliOptions {
    MailFields fields;
    QString server;
    bool photo = false;
    bool nameGiven = false;
    bool textFromStdin = false;
    int timeoutSeconds = 50;
    SmtpLogin login;
    QString passwordFile;
};

// The first line of the password file (or of standard input for "-"),
// without its line end; spaces belong to the password.
QString read_password(const QString& source, CliOptions& o)
{
    QFile in;
    // For "-" the file wraps the process's standard input, which can be read only once; parse()
    // refuses "-" for both the text and the password.
    const bool ok = source == QLatin1String("-") ? in.open(stdin, QIODevice::ReadOnly)
                                                 : (in.setFileName(source), in.open(QIODevice::ReadOnly));
    if (!ok)
        return QStringLiteral("cannot read the password from ") + source;
    // One byte over the limit is read, so that a first line longer than kMaxPasswordBytes is told
    // apart from one that fits exactly. Example: "secret\r\nrest" keeps "secret".
    QByteArray bytes = in.read(kMaxPasswordBytes + 1);
    const qsizetype lineEnd = bytes.indexOf('\n');
    if (lineEnd >= 0)
        bytes.truncate(lineEnd);
    else if (bytes.size() > kMaxPasswordBytes)
        return QStringLiteral("the password in %1 is longer than %2 bytes").arg(source).arg(kMaxPasswordBytes);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    if (bytes.isEmpty())
        return QStringLiteral("no password in ") + source;
    o.login.password = QString::fromUtf8(bytes);
    return {};
}

// Returns an error text, empty when the command line was read.
QString parse(const QStringList& arguments, CliOptions& o)
{
    bool sawSendMail = false;
    // Index 0 is the program name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString arg = arguments.at(i);
        QString value;
        bool hasInline = false;
        if (arg.startsWith(QStringLiteral("--"))) {
            // Only "--" options are split, at their first "=": "--subject=a=b" gives the value
            // "a=b".
            const qsizetype eq = arg.indexOf(u'=');
            if (eq > 0) {
                value = arg.mid(eq + 1);
                arg = arg.left(eq);
                hasInline = true;
            }
        }
        // Takes the inline value, or else consumes the next argument whatever it looks like, so
        // "--subject --photo" uses "--photo" as the subject.
        auto takeValue = [&](QString& into) -> bool {
            if (hasInline) {
                into = value;
                return true;
            }
            if (i + 1 >= arguments.size())
                return false;
            into = arguments.at(++i);
            return true;
        };
        auto missing = [&] { return QStringLiteral("%1 needs a value").arg(arg); };
        // A repeated option keeps its last value; only --attach collects every occurrence.
        if (arg == QLatin1String("--send-mail")) {
            if (!takeValue(o.fields.to))
                return missing();
            sawSendMail = true;
        } else if (arg == QLatin1String("--from")) {
            if (!takeValue(o.fields.from))
                return missing();
        } else if (arg == QLatin1String("--server")) {
            if (!takeValue(o.server))
                return missing();
        } else if (arg == QLatin1String("--name")) {
            if (!takeValue(o.fields.senderName))
                return missing();
            o.nameGiven = true;
        } else if (arg == QLatin1String("--subject")) {
            if (!takeValue(o.fields.subject))
                return missing();
        } else if (arg == QLatin1String("--text")) {
            if (!takeValue(o.fields.text))
                return missing();
            if (o.fields.text == QLatin1String("-")) {
                o.textFromStdin = true;
                QFile in;
                if (!in.open(stdin, QIODevice::ReadOnly))
                    return QStringLiteral("cannot read the text from standard input");
                // The text is read here, during parsing, so standard input is drained before the
                // password checks below.
                o.fields.text = QString::fromLocal8Bit(in.readAll());
            }
        } else if (arg == QLatin1String("--attach")) {
            QString path;
            if (!takeValue(path))
                return missing();
            o.fields.attachments.append(path);
        } else if (arg == QLatin1String("--photo")) {
            o.photo = true;
        } else if (arg == QLatin1String("--timeout")) {
            QString t;
            bool ok = false;
            if (!takeValue(t))
                return missing();
            o.timeoutSeconds = t.toInt(&ok);
            if (!ok || o.timeoutSeconds <= 0 || o.timeoutSeconds > 3600)
                return QStringLiteral("--timeout takes a number of seconds from 1 to 3600");
        } else if (arg == QLatin1String("--security")) {
            QString t;
            if (!takeValue(t))
                return missing();
            const auto security = parse_security(t);
            if (!security)
                return QStringLiteral("--security takes none, starttls or tls");
            o.login.security = *security;
        } else if (arg == QLatin1String("--user")) {
            if (!takeValue(o.login.user))
                return missing();
        } else if (arg == QLatin1String("--password-file")) {
            if (!takeValue(o.passwordFile))
                return missing();
        } else if (arg == QLatin1String("--ca-file")) {
            if (!takeValue(o.login.caFile))
                return missing();
        } else if (arg == QLatin1String("--password")) {
            // Other users see a command line (ps, /proc); a password never goes there.
            return QStringLiteral("--password is not taken: other users can read a command line; "
                                  "use --password-file FILE or --password-file - (standard input)");
        } else if (arg == QLatin1String("--home") || arg == QLatin1String("--port")
                   || arg == QLatin1String("--idle-timeout") || arg == QLatin1String("--camera")) {
            // The program's own options: the caller has dealt with them.
            QString ignored;
            // These options take a value like any other, so that the value is not read as an
            // unknown argument.
            if (!takeValue(ignored))
                return missing();
        } else if (arg == QLatin1String("--no-gui")) {
        } else {
            return QStringLiteral("unknown argument: ") + arguments.at(i);
        }
    }
    if (!sawSendMail)
        return QStringLiteral("--send-mail TO is missing");
    if (o.fields.from.isEmpty())
        return QStringLiteral("--from ADDR is missing");
    if (o.server.isEmpty())
        return QStringLiteral("--server HOST[:PORT] is missing");
    const bool secure = o.login.security != Security::None;
    // A login and a CA file both demand TLS; the pairing checks after them make --user and
    // --password-file come together.
    if (!o.login.user.isEmpty() && !secure)
        return QStringLiteral("--user needs --security starttls or tls: a password is never sent in clear");
    if (!o.login.caFile.isEmpty() && !secure)
        return QStringLiteral("--ca-file needs --security starttls or tls");
    if (!o.login.user.isEmpty() && o.passwordFile.isEmpty())
        return QStringLiteral("--user needs --password-file FILE or --password-file -");
    if (o.login.user.isEmpty() && !o.passwordFile.isEmpty())
        return QStringLiteral("--password-file needs --user NAME");
    // Both would read standard input, and the text has already consumed it.
    if (o.textFromStdin && o.passwordFile == QLatin1String("-"))
        return QStringLiteral("standard input gives either the text or the password, not both");
    // The password is read only after every other check has passed.
    if (!o.passwordFile.isEmpty())
        return read_password(o.passwordFile, o);
    return {};
}

} // namespace

bool is_send_mail_command(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        // Values are not skipped: an argument equal to --send-mail counts even when it is another
        // option's value.
        if (arguments.at(i) == QLatin1String("--send-mail") || arguments.at(i).startsWith(QLatin1String("--send-mail=")))
            return true;
    }
    return false;
}

int run_send_mail_cli(const QStringList& arguments, const QString& home, const SnapshotHook& takeSnapshot)
{
    CliOptions o;
    if (const QString error = parse(arguments, o); !error.isEmpty()) {
        print_line(stderr, QStringLiteral("korvane: ") + error);
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The recipient is checked before any snapshot or connection, and a bad one exits with 2 like
    // a usage error.
    if (!recipient_is_valid(o.fields.to)) {
        print_line(stderr, QStringLiteral("To: Is not correct!"));
        return 2;
    }
    // An explicit --name is kept even when it is empty; otherwise the sender name comes from the
    // TextFrom setting.
    if (!o.nameGiven)
        o.fields.senderName = core::Settings().value(QStringLiteral("TextFrom"));

    QStringList attachments;
    if (o.photo) {
        const QString path = core::home_file(home, kPhotoName);
        // Any old photo is removed first, so the exists check after the hook proves a new file
        // rather than a leftover.
        QFile::remove(path);
        if (!takeSnapshot || !takeSnapshot(path) || !QFile::exists(path)) {
            print_line(stderr, kNoPhoto);
            return 1;
        }
        attachments.append(path);
    }
    // The photo, when taken, is the first attachment, ahead of the --attach files in command-line
    // order.
    attachments.append(o.fields.attachments);
    o.fields.attachments = attachments;
    o.fields.hasAttachments = !attachments.isEmpty();

#ifdef __GLIBC__
    // This process sends one mail and ends. Over TLS every piece of the mail
    // passes through buffers of a few hundred kilobytes that glibc would
    // hand back to the kernel and fault in again, page by page, for the next
    // piece; keeping them costs a few megabytes and saves a quarter of the
    // sending time.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // With the line above: allocations under 1 MiB come from the heap rather than mmap, up to 64
    // MiB of free heap top is kept, and each heap growth takes 4 MiB extra.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 4 << 20);
#endif
    SmtpClient client;
    // The timeout is given in seconds on the command line and in milliseconds to the client.
    client.setReplyTimeout(o.timeoutSeconds * 1000);
    client.setLogin(o.login);
    QEventLoop loop;
    int lastFile = -1;
    int lastPercent = -1;
    // Connected before send(), so statuses emitted from within send() are printed too.
    QObject::connect(&client, &SmtpClient::statusChanged, [&](const QString& status) {
        // The form redraws its progress line for every data line; a script's
        // output gets it once per percent (below).
        if (!status.startsWith(QLatin1String("Sending Attachment...")))
            print_line(stdout, status);
    });
    QObject::connect(&client, &SmtpClient::progressChanged, [&](const MimeComposer::Progress& p) {
        // fileIndex is -1 until the first attachment starts. A line is printed only when the file
        // or the whole percent changes, which gives at most one line per percent of each file.
        if (p.fileIndex < 0 || (p.fileIndex == lastFile && p.percent == lastPercent))
            return;
        lastFile = p.fileIndex;
        lastPercent = p.percent;
        print_line(stdout, MimeComposer::progressStatus(p));
    });
    // finished ends loop.exec() below whatever the outcome; sent() then decides the exit code.
    QObject::connect(&client, &SmtpClient::finished, &loop, [&](bool) { loop.quit(); });
    if (!client.send(o.fields, o.server))
        return 1;   // the reason is already printed as a status
    loop.exec();
    return client.sent() ? 0 : 1;
}

} // namespace korvane::mail

#pragma once

#include "mail/mail_fields.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>

namespace korvane::mail::test {

// The opening sentence of a mail sent by Ann, as the composer writes it.
inline const QByteArray kOpening =
    "This mail was sent for you by \"Ann\" with Korvane web server of http://korvane.example.org, "
    "so don't reply please.\r\n\r\nHere the message:\r\n\r\n";

// The fields of a mail from Ann to Bob with `text` as its message.
MailFields ann_to_bob(QString text);

QString python();
QString data_path(const QString& name);

// Runs the event loop until `done` holds or `ms` pass; returns `done()`.
bool run_until(const std::function<bool()>& done, int ms);

QByteArray read_file(const QString& path);
bool write_file(const QString& path, const QByteArray& bytes);
// Deterministic bytes of any length, every byte value included.
QByteArray pattern_bytes(qsizetype size, quint32 seed = 1);

// A certificate authority made for this test program, with certificates it
// signed (see data/make_test_ca.py); made once, on first use.
struct TestCa {
    QString folder;
    QString ca() const { return folder + QStringLiteral("/ca.pem"); }
    // stem: "server" (localhost, 127.0.0.1), "other" (mail.example.invalid),
    // "self" (127.0.0.1, signed by itself)
    QString cert(const char* stem) const { return folder + u'/' + QLatin1String(stem) + QStringLiteral(".pem"); }
    QString key(const char* stem) const { return folder + u'/' + QLatin1String(stem) + QStringLiteral(".key"); }
    QString error;
};
const TestCa& test_ca();

// aiosmtpd on 127.0.0.1, saving every mail it accepts to a folder.
// `options` are those of data/smtp_server.py (--tls, --cert, --login...).
class SmtpServer {
public:
    explicit SmtpServer(const QStringList& options = {});
    // AUTH attempts seen, one "MECHANISM USER ok|refused" per line.
    QByteArray authLog() const;
    ~SmtpServer();
    bool started() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString folder() const { return m_dir.path() + QStringLiteral("/mails"); }
    // Waits (bounded) for `count` mails; returns their .eml paths, in order.
    QStringList waitForMails(int count, int ms = 10000);
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

// A mail read back by Python's email package.
struct ParsedMail {
    bool ok = false;
    std::map<QString, QString> headers;   // name -> value
    QByteArray body;                      // single-part mails
    QList<QByteArray> parts;              // multipart: the text part first
    QStringList names;                    // attachment file names (parts 1..)
    QString date;                         // the Date header as Python read it (ISO 8601), empty when unreadable
    QString error;
};
ParsedMail parse_mail(const QString& emlPath);

// A scripted SMTP peer: sends `greeting` on connection (nothing when empty)
// and then one scripted reply per line received; records every line.
class ScriptedPeer : public QObject {
public:
    explicit ScriptedPeer(QByteArray greeting, QList<QByteArray> replies = {});
    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return m_connections; }
    const QList<QByteArray>& received() const { return m_lines; }
    // Close the connection after this many replies (-1: never).
    void setCloseAfter(int replies) { m_closeAfter = replies; }
    // Stop reading once the mail data begins, as a stuck server would.
    void setStallAtData(bool stall) { m_stallAtData = stall; }

private:
    QTcpServer m_server;
    QByteArray m_greeting;
    QList<QByteArray> m_replies;
    QList<QByteArray> m_lines;
    int m_connections = 0;
    int m_closeAfter = -1;
    bool m_stallAtData = false;
};

} // namespace korvane::mail::test

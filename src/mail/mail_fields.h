#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace korvane::mail {

// What the mail form holds when "Send" is pressed.
struct MailFields {
    QString from;          // Frombox
    QString to;            // Tobox
    QString senderName;    // TextFrom
    QString subject;       // Subjekt
    QString text;          // Mailtxt
    bool hasAttachments = false;
    QStringList attachments;   // full paths, in order
    // The "Date" and "Message-ID" headers; the sender stamps them when the
    // mail leaves (stamp_mail), and a mail without them carries neither.
    QDateTime date;
    QByteArray messageId;      // "<...@...>"
};

// The web-site address quoted in the opening sentence of every mail.
extern const char* const kMakerSite;

// The recipient test of the form: not empty and holding an "@".
bool recipient_is_valid(const QString& to);

// Header fields and SMTP arguments are single lines: a line break typed or
// pasted into one would start a header or a command of its own.
QString single_line(const QString& text);

// "This mail was sent for you by "NAME" with ..." and the lines after it.
QByteArray opening_sentence(const QString& senderName);

// The message text as mail lines: Windows-1252 bytes, every line break
// (CR LF, a lone LF or a lone CR) sent as CR LF, and a line that starts with
// "." doubled so that the end-of-data line cannot appear inside it
// (RFC 5321 section 4.5.2).
QByteArray message_lines(const QString& text);

// The name an attachment carries in its headers: the path after its last
// separator, as a quoted-string body (RFC 2045: quotes and backslashes
// escaped, line breaks turned into spaces).
QByteArray attachment_header_name(const QString& path);

// "PATH (12.34 KB)": the size in kilobytes to two decimals, halves going up.
QString attachment_tooltip(const QString& path, qint64 sizeBytes);

} // namespace korvane::mail

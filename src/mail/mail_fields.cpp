/*
 * Shapes the mail form's text for SMTP: it flattens header values to one line, builds the opening
 * sentence, turns the body into CR LF lines with leading dots doubled, escapes attachment names
 * for quoted headers and formats file sizes for the tooltip.
 */
#include "mail/mail_fields.h"

#include "core/text.h"

namespace korvane::mail {

const char* const kMakerSite = "http://korvane.example.org";

bool recipient_is_valid(const QString& to)
{
    return !to.isEmpty() && to.contains(u'@');
}

QString single_line(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if (c == u'\r' || c == u'\n')
            c = u' ';
    }
    return out;
}

QByteArray opening_sentence(const QString& senderName)
{
    // Line breaks in the sender name become spaces before the Windows-1252 conversion, so the name
    // stays on one line of the sentence.
    return "This mail was sent for you by \"" + core::to_ansi(single_line(senderName))
        + "\" with Korvane web server of " + QByteArray(kMakerSite)
        + ", so don't reply please.\r\n\r\nHere the message:\r\n\r\n";
}

QByteArray message_lines(const QString& text)
{
    const QByteArray bytes = core::to_ansi(text);
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 16 + 8);
    bool lineStart = true;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            // A CR LF pair is consumed as one break, so "a\r\nb" yields a single CR LF, not two.
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
            out.append("\r\n");
            lineStart = true;
            continue;
        }
        // Only a dot at the very start of a line is doubled: ".x" becomes "..x", while "a.x" stays
        // as it is.
        if (lineStart && c == '.')
            out.append('.');
        out.append(c);
        lineStart = false;
    }
    return out;
}

QByteArray attachment_header_name(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString name = single_line(slash < 0 ? path : path.mid(slash + 1));
    QByteArray out;
    for (char c : core::to_ansi(name)) {
        if (c == '"' || c == '\\')
            out.append('\\');
        out.append(c);
    }
    return out;
}

QString attachment_tooltip(const QString& path, qint64 sizeBytes)
{
    if (sizeBytes < 0)
        sizeBytes = 0;
    // Hundredths of a kilobyte, rounded half up: 1536 bytes gives (153600 + 512) / 1024 = 150,
    // shown as "1.50 KB", and 1000 bytes gives 98, shown as "0.98 KB".
    const qint64 hundredths = (sizeBytes * 100 + 512) / 1024;
    return path + QStringLiteral(" (") + QString::number(hundredths / 100) + u'.'
        + QStringLiteral("%1").arg(hundredths % 100, 2, 10, QLatin1Char('0')) + QStringLiteral(" KB)");
}

} // namespace korvane::mail

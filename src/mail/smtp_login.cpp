/*
 * Helpers for the protected dialogue. They read and name the security choice and its default port,
 * pick STARTTLS and the AUTH mechanisms out of an EHLO reply, and build the AUTH PLAIN and LOGIN
 * lines. They also squeeze a server reply into one short, printable status line.
 */
#include "mail/smtp_login.h"

#include "core/text.h"

namespace korvane::mail {

std::optional<Security> parse_security(QStringView text)
{
    // Whitespace and case are ignored, so " StartTLS " gives StartTls; any other word gives
    // nullopt.
    const QString t = text.trimmed().toString().toLower();
    if (t == QLatin1String("none"))
        return Security::None;
    if (t == QLatin1String("starttls"))
        return Security::StartTls;
    if (t == QLatin1String("tls"))
        return Security::Tls;
    return std::nullopt;
}

QString security_name(Security security)
{
    switch (security) {
    case Security::StartTls:
        return QStringLiteral("starttls");
    case Security::Tls:
        return QStringLiteral("tls");
    case Security::None:
        break;
    }
    return QStringLiteral("none");
}

quint16 default_port(Security security)
{
    switch (security) {
    case Security::StartTls:
        return 587;   // message submission, RFC 6409
    case Security::Tls:
        return 465;   // submission over implicit TLS, RFC 8314
    case Security::None:
        break;
    }
    return 25;
}

EhloCapabilities parse_ehlo_reply(QByteArrayView replyText)
{
    EhloCapabilities caps;
    const QList<QByteArray> lines = replyText.toByteArray().split('\n');
    // The first line greets; every later one names one extension.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i).trimmed();
        // Each line is a code and a separator, as in "250-AUTH PLAIN LOGIN"; dropping four bytes
        // leaves the extension, and trimmed() has already removed the "\r".
        if (line.size() < 4)
            continue;
        const QList<QByteArray> words = line.mid(4).toUpper().simplified().split(' ');
        const QByteArray& keyword = words.constFirst();
        if (keyword == "STARTTLS") {
            caps.startTls = true;
        } else if (keyword == "AUTH" || keyword.startsWith("AUTH=")) {
            // "AUTH=PLAIN LOGIN" is how some old servers wrote it.
            QList<QByteArray> mechanisms = words.mid(1);
            // "AUTH=LOGIN PLAIN" gives the keyword "AUTH=LOGIN" and the mechanisms LOGIN then
            // PLAIN; a bare "AUTH=" adds nothing.
            if (keyword.size() > 5)
                mechanisms.prepend(keyword.mid(5));
            for (const QByteArray& m : std::as_const(mechanisms)) {
                const QString name = QString::fromLatin1(m);
                if (!name.isEmpty() && !caps.authMechanisms.contains(name))
                    caps.authMechanisms.append(name);
            }
        }
    }
    return caps;
}

QString choose_auth_mechanism(const EhloCapabilities& capabilities)
{
    // PLAIN wins over LOGIN whatever order the server lists them in; an empty result means neither
    // is offered.
    for (const char* m : {"PLAIN", "LOGIN"}) {
        if (capabilities.authMechanisms.contains(QLatin1String(m)))
            return QLatin1String(m);
    }
    return {};
}

QByteArray auth_plain_line(const QString& user, const QString& password)
{
    // The authorization identity is left empty, then user and password follow, each after a NUL
    // byte: user "u" and password "p" encode to "AHUAcA==".
    const QByteArray token = '\0' + user.toUtf8() + '\0' + password.toUtf8();
    return "AUTH PLAIN " + token.toBase64() + "\r\n";
}

QByteArray auth_login_line(const QString& value)
{
    // A bare base64 answer to a 334 prompt, with no command word.
    return value.toUtf8().toBase64() + "\r\n";
}

QString reply_one_line(QByteArrayView replyText, qsizetype limit)
{
    QStringList parts;
    for (const QByteArray& line : replyText.toByteArray().split('\n')) {
        const QByteArray t = line.trimmed();
        if (!t.isEmpty())
            parts.append(core::from_ansi(t));
    }
    QString out = parts.join(QStringLiteral(" / "));
    // The reply is the server's own text: keep it printable and short.
    for (QChar& c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u'?';
    }
    // The cut leaves the result exactly `limit` characters long, its last three being "...".
    if (out.size() > limit)
        out = out.left(limit - 3) + QStringLiteral("...");
    return out;
}

} // namespace korvane::mail

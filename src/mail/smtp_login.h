#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane::mail {

// How the connection to the mail server is protected.
enum class Security {
    None,       // plain SMTP, the six steps with HELO and no login
    StartTls,   // plain connection upgraded by STARTTLS (RFC 3207), port 587
    Tls,        // TLS from the first byte ("implicit TLS", RFC 8314), port 465
};

// "none", "starttls", "tls" (any case); nothing for another text.
std::optional<Security> parse_security(QStringView text);
// The word used on the command line and in the settings file.
QString security_name(Security security);
// The port used when the server text names none: 25, 587 or 465.
quint16 default_port(Security security);

// What the dialogue needs beyond the mail: the protection of the connection
// and, when a user is given, the login.
struct SmtpLogin {
    Security security = Security::None;
    QString user;        // empty: no login
    QString password;
    QString caFile;      // PEM certificates trusted beside the system's own
    bool wantsLogin() const { return security != Security::None && !user.isEmpty(); }
};

// What a server offers in its reply to EHLO (RFC 5321 section 4.1.1.1).
struct EhloCapabilities {
    bool startTls = false;
    QStringList authMechanisms;   // upper case, as offered
};
EhloCapabilities parse_ehlo_reply(QByteArrayView replyText);

// The login mechanism to use: PLAIN when offered, else LOGIN; empty when the
// server offers neither.
QString choose_auth_mechanism(const EhloCapabilities& capabilities);

// "AUTH PLAIN <base64 of NUL user NUL password>" (RFC 4616, RFC 4954), CR LF
// included. User and password go as UTF-8.
QByteArray auth_plain_line(const QString& user, const QString& password);
// One base64 line answering a 334 challenge of AUTH LOGIN, CR LF included.
QByteArray auth_login_line(const QString& value);

// A server reply of one or more lines as one line of a status text: the
// lines joined by " / ", line ends removed, at most `limit` characters.
QString reply_one_line(QByteArrayView replyText, qsizetype limit = 300);

} // namespace korvane::mail

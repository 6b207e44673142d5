/*
 * Runs one SMTP exchange as a state machine: each reply code given to onReply is checked against
 * m_expected and answered with an Action, plus the bytes in m_line when that Action is SendLine.
 * m_step counts the plain steps (HELO, MAIL FROM, RCPT TO, DATA, mail data, QUIT). m_phase covers
 * the protected opening (EHLO, STARTTLS, handshake, AUTH), which hands back to the steps at MAIL
 * FROM. start() must come first, and onTlsReady() only acts after onReply has returned StartTls.
 */
#include "mail/smtp_dialogue.h"

#include "core/text.h"
#include "mail/mail_fields.h"

namespace korvane::mail {

const QString SmtpDialogue::kUnexpected = QStringLiteral("The Server responds with an unexpected Response Code!");

SmtpDialogue::SmtpDialogue(QString from, QString to, SmtpLogin login)
    : m_from(single_line(from)), m_to(single_line(to)), m_login(std::move(login))
{
}

// Only the first "@" splits, so "a@b@c" gives "b@c"; an empty sender gives an empty domain.
QString SmtpDialogue::heloDomain(const QString& from)
{
    const qsizetype at = from.indexOf(u'@');
    return at < 0 ? from : from.mid(at + 1);
}

// Resets every field of the exchange, so one object can run again; the first awaited reply is the
// 220 greeting at step 0.
void SmtpDialogue::start()
{
    m_step = 0;
    m_expected = 220;
    m_awaiting = true;
    m_line.clear();
    m_failure.clear();
    m_phase = Phase::Steps;
    // Implicit TLS is protected from the first byte.
    m_encrypted = m_login.security == Security::Tls;
}

// Clearing m_line keeps a pending login line, which may hold the password, from outliving the
// failure; with m_awaiting false every later reply is ignored.
SmtpDialogue::Action SmtpDialogue::fail(const QString& status)
{
    m_awaiting = false;
    m_line.clear();
    m_failure = status;
    return Action::Unexpected;
}

// Leaves m_awaiting unchanged: callers are already inside an awaited reply, or onTlsReady has just
// set it.
SmtpDialogue::Action SmtpDialogue::sendLine(QByteArray line, int expected, Phase phase)
{
    m_line = std::move(line);
    m_expected = expected;
    m_phase = phase;
    return Action::SendLine;
}

SmtpDialogue::Action SmtpDialogue::onReply(int code, QByteArrayView text)
{
    if (!m_awaiting)
        return Action::Ignore;
    const bool secure = m_login.security != Security::None;
    const QString said = reply_one_line(text);
    // Any mismatch ends the exchange; for example, RCPT TO answered with 550 while 250 is expected
    // fails with kUnexpected.
    if (code != m_expected) {
        switch (m_phase) {
        case Phase::Ehlo:
            return fail(QStringLiteral("The server refused EHLO: ") + said);
        case Phase::StartTls:
            return fail(QStringLiteral("The server refused STARTTLS: ") + said);
        case Phase::AuthLoginUser:
        case Phase::AuthLoginPassword:
        case Phase::AuthDone:
            return fail(QStringLiteral("Login refused: ") + said);
        case Phase::Handshake:
        case Phase::Steps:
            break;
        }
        // The plain dialogue keeps its one message; a protected one, which
        // is new, says what the server answered.
        return fail(secure && !said.isEmpty() ? kUnexpected + QStringLiteral("\r\n") + said : kUnexpected);
    }
    switch (m_phase) {
    case Phase::Ehlo:
        return afterEhlo(text);
    case Phase::StartTls:
        // The STARTTLS reply is the last one read in clear; with m_awaiting false, further replies
        // are ignored until onTlsReady.
        m_phase = Phase::Handshake;
        m_awaiting = false;
        m_line.clear();
        return Action::StartTls;
    case Phase::AuthLoginUser:
        // For AUTH LOGIN, the first 334 prompt gets the user and the second gets the password,
        // each base64-encoded on its own line.
        return sendLine(auth_login_line(m_login.user), 334, Phase::AuthLoginPassword);
    case Phase::AuthLoginPassword:
        return sendLine(auth_login_line(m_login.password), 235, Phase::AuthDone);
    case Phase::AuthDone:
        // Logged in: the six steps go on from MAIL FROM.
        m_phase = Phase::Steps;
        // Step 2 is set rather than incremented because next() sends the line of the current step;
        // the 250 to MAIL FROM then raises it to 3.
        m_step = 2;
        return next();
    case Phase::Handshake:
        return Action::Ignore;
    case Phase::Steps:
        break;
    }
    ++m_step;
    // The greeting raises the step from 0 to 1; a protected dialogue sends EHLO there in place of
    // step 1's HELO.
    if (secure && m_step == 1) {
        // RFC 5321 section 4.1.1.1: extensions, STARTTLS and AUTH among
        // them, are only offered in the reply to EHLO.
        return sendLine("EHLO " + core::to_ansi(heloDomain(m_from)) + "\r\n", 250, Phase::Ehlo);
    }
    return next();
}

SmtpDialogue::Action SmtpDialogue::afterEhlo(QByteArrayView text)
{
    const EhloCapabilities caps = parse_ehlo_reply(text);
    if (!m_encrypted) {
        // Only STARTTLS comes here unprotected; without the upgrade nothing
        // more is sent in clear.
        if (!caps.startTls)
            return fail(QStringLiteral("The server does not offer STARTTLS: ") + reply_one_line(text));
        return sendLine("STARTTLS\r\n", 220, Phase::StartTls);
    }
    if (m_login.wantsLogin()) {
        const QString mechanism = choose_auth_mechanism(caps);
        if (mechanism == QLatin1String("PLAIN"))
            return sendLine(auth_plain_line(m_login.user, m_login.password), 235, Phase::AuthDone);
        if (mechanism == QLatin1String("LOGIN"))
            return sendLine(QByteArray("AUTH LOGIN\r\n"), 334, Phase::AuthLoginUser);
        QString offered = caps.authMechanisms.join(u' ');
        return fail(QStringLiteral("The server offers no login (AUTH PLAIN or LOGIN): ")
                    + (offered.isEmpty() ? reply_one_line(text) : QStringLiteral("AUTH ") + offered));
    }
    // With no login wanted, the encrypted EHLO leads straight to MAIL FROM, as after AuthDone.
    m_phase = Phase::Steps;
    m_step = 2;
    return next();
}

SmtpDialogue::Action SmtpDialogue::onTlsReady()
{
    if (m_phase != Phase::Handshake)
        return Action::Ignore;
    // RFC 3207 section 4.2: everything learnt before the handshake is
    // forgotten, so the extensions are asked for again.
    m_encrypted = true;
    m_awaiting = true;
    return sendLine("EHLO " + core::to_ansi(heloDomain(m_from)) + "\r\n", 250, Phase::Ehlo);
}

// Sets the line and the awaited code for m_step without advancing it, since onReply does the
// counting. Step 5 clears m_line because the caller streams the mail itself and then awaits 250.
SmtpDialogue::Action SmtpDialogue::next()
{
    using core::to_ansi;
    using core::trim_spaces;
    switch (m_step) {
    case 1:
        m_expected = 250;
        m_line = "HELO " + to_ansi(heloDomain(m_from)) + "\r\n";
        return Action::SendLine;
    case 2:
        m_expected = 250;
        m_line = "MAIL FROM: <" + to_ansi(trim_spaces(m_from)) + ">\r\n";
        return Action::SendLine;
    case 3:
        m_expected = 250;
        m_line = "RCPT TO: <" + to_ansi(trim_spaces(m_to)) + ">\r\n";
        return Action::SendLine;
    case 4:
        m_expected = 354;
        m_line = "DATA\r\n";
        return Action::SendLine;
    case 5:
        m_expected = 250;
        m_line.clear();
        return Action::SendMailData;
    case 6:
        m_expected = 221;
        m_line = "QUIT\r\n";
        // The 221 reply to QUIT is never awaited: Sent already means the mail was accepted, and
        // with m_awaiting false, later replies return Ignore.
        m_step = 0;
        m_awaiting = false;
        return Action::Sent;
    default:
        m_awaiting = false;
        return Action::Ignore;
    }
}

} // namespace korvane::mail

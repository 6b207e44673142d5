#include "mail/smtp_dialogue.h"

#include "core/text.h"
#include "mail/mail_fields.h"

namespace korvane::mail {

SmtpDialogue::SmtpDialogue(QString from, QString to)
    : m_from(single_line(from)), m_to(single_line(to))
{
}

QString SmtpDialogue::heloDomain(const QString& from)
{
    const qsizetype at = from.indexOf(u'@');
    return at < 0 ? from : from.mid(at + 1);
}

void SmtpDialogue::start()
{
    m_step = 0;
    m_expected = 220;
    m_awaiting = true;
    m_line.clear();
}

SmtpDialogue::Action SmtpDialogue::onReply(int code)
{
    if (!m_awaiting)
        return Action::Ignore;
    if (code != m_expected) {
        m_awaiting = false;
        return Action::Unexpected;
    }
    ++m_step;
    return next();
}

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
        m_step = 0;
        m_awaiting = false;
        return Action::Sent;
    default:
        m_awaiting = false;
        return Action::Ignore;
    }
}

} // namespace korvane::mail

/*
 * Splits received bytes into lines at each LF, dropping a CR before it, and gathers lines into one
 * reply until a line lacks '-' as its fourth character. Finished replies queue until takeReplies()
 * swaps them out.
 */
#include "mail/smtp_reply_reader.h"

namespace korvane::mail {

int SmtpReplyReader::codeOf(QByteArrayView line)
{
    if (line.size() < 3)
        return 0;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9')
            return 0;
        // For "250 OK" the code goes 2, 25, then 250.
        code = code * 10 + (c - '0');
    }
    return code;
}

bool SmtpReplyReader::feed(QByteArrayView bytes)
{
    m_pending.append(bytes);
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = m_pending.indexOf('\n', start);
        if (lf < 0)
            break;
        QByteArrayView line(m_pending.constData() + start, lf - start);
        if (line.endsWith('\r'))
            line.chop(1);
        // Only a reply's first line sets its code; m_code returns to -1 when the reply ends.
        if (m_code < 0)
            m_code = codeOf(line);
        m_lines.append(line);
        m_lines.append("\r\n");
        // The code's own test looks only at the first three characters; the
        // fourth tells whether more lines of the same reply follow.
        const bool more = line.size() > 3 && line[3] == '-';
        if (!more) {
            m_ready.append(Reply{m_code, m_lines});
            m_lines.clear();
            m_code = -1;
        }
        start = lf + 1;
    }
    m_pending.remove(0, start);
    // Counts the unfinished line and the open reply's finished lines, not completed replies.
    return m_pending.size() + m_lines.size() <= kMaxReplyBytes;
}

QList<SmtpReplyReader::Reply> SmtpReplyReader::takeReplies()
{
    QList<Reply> out;
    out.swap(m_ready);
    return out;
}

void SmtpReplyReader::reset()
{
    m_pending.clear();
    m_lines.clear();
    m_code = -1;
    m_ready.clear();
}

} // namespace korvane::mail

/*
 * Builds the Date and Message-ID headers and fills them into a mail that lacks them. The date
 * takes the RFC 5322 form with the local offset of the given time. The Message-ID joins two random
 * 64-bit numbers and the send time in milliseconds, all in base 36, with a domain taken from the
 * sender address, or with a fixed local name when that domain is not plain.
 */
#include "mail/mail_headers.h"

#include "mail/smtp_dialogue.h"

#include <QRandomGenerator>

namespace korvane::mail {

QByteArray rfc5322_date(const QDateTime& when)
{
    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = when.date();
    const QTime t = when.time();
    // The offset is in minutes: -330 gives absOffset 330, hence 330 / 60 = 5 and 330 % 60 = 30,
    // written "-0530".
    const int offset = when.offsetFromUtc() / 60;
    const int absOffset = offset < 0 ? -offset : offset;
    // dayOfWeek runs from 1 for Monday to 7 for Sunday, and month from 1 to 12, hence the -1 into
    // both tables.
    return QByteArray(kDays[d.dayOfWeek() - 1]) + ", "
        + QByteArray::number(d.day()).rightJustified(2, '0') + ' ' + kMonths[d.month() - 1] + ' '
        + QByteArray::number(d.year()) + ' ' + QByteArray::number(t.hour()).rightJustified(2, '0') + ':'
        + QByteArray::number(t.minute()).rightJustified(2, '0') + ':'
        + QByteArray::number(t.second()).rightJustified(2, '0') + ' ' + (offset < 0 ? '-' : '+')
        + QByteArray::number(absOffset / 60).rightJustified(2, '0')
        + QByteArray::number(absOffset % 60).rightJustified(2, '0');
}

namespace {
// A domain fit for the right side of a Message-ID: letters, digits, dots and
// hyphens, not starting or ending with a dot.
bool plain_domain(const QString& d)
{
    if (d.isEmpty() || d.size() > 253 || d.startsWith(u'.') || d.endsWith(u'.') || d.contains(QLatin1String("..")))
        return false;
    for (QChar c : d) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '-'))
            return false;
    }
    return true;
}
} // namespace

QByteArray make_message_id(const QString& from, const QDateTime& when)
{
    QString domain = from.contains(u'@') ? SmtpDialogue::heloDomain(from).trimmed() : QString();
    // A trailing ">" is dropped before the domain check so that it does not make the domain fail.
    if (domain.endsWith(u'>'))
        domain.chop(1);
    if (!plain_domain(domain))
        domain = QStringLiteral("korvane.localhost");
    quint64 random[2];
    QRandomGenerator::system()->fillRange(random);
    return '<' + QByteArray::number(random[0], 36) + QByteArray::number(random[1], 36) + '.'
        + QByteArray::number(when.toMSecsSinceEpoch(), 36) + '@' + domain.toLatin1() + '>';
}

void stamp_mail(MailFields& fields)
{
    // Only missing values are filled, so a second call keeps the first date and Message-ID; the
    // new ID uses the date just set.
    if (!fields.date.isValid())
        fields.date = QDateTime::currentDateTime();
    if (fields.messageId.isEmpty())
        fields.messageId = make_message_id(fields.from, fields.date);
}

} // namespace korvane::mail

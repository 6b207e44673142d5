#pragma once

#include "mail/mail_fields.h"

#include <QByteArray>
#include <QDateTime>

namespace korvane::mail {

// A date as RFC 5322 section 3.3 writes it, with English names whatever the
// locale: "Tue, 01 Jul 2025 09:05:03 +0200", in the offset of `when`.
QByteArray rfc5322_date(const QDateTime& when);

// A new, unique Message-ID (RFC 5322 section 3.6.4): "<random.time@domain>",
// the domain being the sender address's when it is a plain host name.
QByteArray make_message_id(const QString& from, const QDateTime& when);

// Gives the mail its Date (now, local time) and Message-ID unless it has them.
void stamp_mail(MailFields& fields);

} // namespace korvane::mail

#include "service/query.h"

#include "service/upload.h"

namespace korvane::service {

std::optional<QHash<QByteArray, QByteArray>> parse_query(QByteArrayView query)
{
    QHash<QByteArray, QByteArray> out;
    qsizetype pos = 0;
    while (pos <= query.size()) {
        qsizetype amp = query.indexOf('&', pos);
        if (amp < 0)
            amp = query.size();
        const QByteArrayView pair = query.sliced(pos, amp - pos);
        pos = amp + 1;
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        const auto name = percent_decode(eq < 0 ? pair : pair.first(eq), false);
        const auto value = percent_decode(eq < 0 ? QByteArrayView() : pair.sliced(eq + 1), false);
        if (!name || !value || out.contains(*name))
            return std::nullopt;
        out.insert(*name, *value);
    }
    return out;
}

bool login_shape_ok(const QString& login)
{
    if (login.isEmpty() || login.size() > 32)
        return false;
    for (QChar c : login) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-'))
            return false;
    }
    return true;
}

bool ipv4_shape_ok(const QString& ip)
{
    const QStringList parts = ip.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString& p : parts) {
        if (p.isEmpty() || p.size() > 3)
            return false;
        for (QChar c : p) {
            if (!c.isDigit() || c.unicode() > '9')
                return false;
        }
        if (p.toInt() > 255)
            return false;
    }
    return true;
}

} // namespace korvane::service

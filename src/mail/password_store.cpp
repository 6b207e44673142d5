/*
 * Keeps the in-process fallback for login passwords in one function-local map, made on first use,
 * and builds the keys that passwords are stored under.
 */
#include "mail/password_store.h"

#include "mail/net_helpers.h"

#include <QHash>

namespace korvane::mail {

namespace {
QHash<QString, QString>& session_passwords()
{
    static QHash<QString, QString> passwords;
    return passwords;
}
} // namespace

QString password_key(const QString& user, const QString& serverText)
{
    const auto address = parse_server_text(serverText);
    const QString host = address ? address->host : serverText.trimmed();
    return user.trimmed() + u'@' + host.toLower();
}

std::optional<QString> session_password(const QString& key)
{
    const auto it = session_passwords().constFind(key);
    if (it == session_passwords().constEnd())
        return std::nullopt;
    return *it;
}

void remember_for_session(const QString& key, const QString& password)
{
    if (password.isEmpty())
        session_passwords().remove(key);
    else
        session_passwords().insert(key, password);
}

} // namespace korvane::mail

#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace korvane::mail {

// Where the mail form keeps the login password: the desktop's secret store,
// never the settings file. Both operations answer later, by signal; a store
// that does not answer in time counts as absent.
class PasswordStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void read(const QString& key) = 0;
    virtual void write(const QString& key, const QString& password) = 0;

signals:
    // `answered`: the store is there (an entry it does not hold is answered
    // with an empty password); `reason` says why not otherwise.
    void readFinished(const QString& key, const QString& password, bool answered, const QString& reason);
    void writeFinished(const QString& key, bool answered, const QString& reason);
};

// The key of a login in the store: "USER@HOST", the host in lower case and
// without its port, so that one password serves every port of a server.
QString password_key(const QString& user, const QString& serverText);

// Passwords kept in this process only, for as long as it runs: where no
// secret store answers, a password typed once still serves every later mail.
// Remembering an empty password forgets the key.
std::optional<QString> session_password(const QString& key);
void remember_for_session(const QString& key, const QString& password);

} // namespace korvane::mail

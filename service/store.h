#pragma once

#include "service/db_url.h"

#include <QByteArray>
#include <QHash>
#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace korvane::service {

// What the service knows of one member.
struct User {
    QString login;       // as it was added
    QString email;
    QByteArray pwhash;   // crypto_pwhash_str text
    QString ip;          // the address last registered, "" when never
    int width = 0;
    int height = 0;
    qint64 lastSeen = 0;      // seconds since the epoch of the last registration or upload
    QString lastUpload;       // path of the latest picture under the data folder
    qint64 lastUploadAt = 0;
};

struct Station {
    QString kind; // "radio" or "tv"
    QString url;
};

// A registration or upload seen but not yet written: written in one
// transaction every quarter second, so that a busy service does one write
// for many registrations.
struct Presence {
    QString ip;
    int width = 0;
    int height = 0;
    qint64 seen = 0;
    bool hasAddress = false;
};

// The tables behind the service, on SQLite or PostgreSQL through Qt SQL.
// Logins are matched without regard to case.
class Store {
public:
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens the database and creates the tables when missing.
    static std::unique_ptr<Store> open(const DbUrl& url, QString* error);

    enum class Outcome { Done, NotFound, Exists, Failed };

    Outcome add_user(const QString& login, const QString& email, const QByteArray& pwhash);
    Outcome remove_user(const QString& login);
    std::optional<User> find_user(const QString& login); // nothing also on a database failure
    // Every member, ordered by login, with the presence not yet written folded in.
    std::optional<std::vector<User>> users();

    Outcome add_station(const QString& kind, const QString& url);
    Outcome remove_station(const QString& url);
    std::optional<std::vector<Station>> stations();

    // Kept in memory until `flush`.
    void note_presence(const QString& login, const Presence& p);
    // The latest picture of a member; its previous path is handed back so the
    // caller can remove an older file kept under another name.
    Outcome note_upload(const QString& login, const QString& path, qint64 when, QString* previous);
    bool flush();
    bool has_pending() const { return !m_pending.isEmpty(); }

    QString last_error() const { return m_lastError; }

private:
    explicit Store(QSqlDatabase db, DbUrl url);
    bool create_schema();
    bool reconnect();
    template <typename F> auto with_retry(F&& f) -> decltype(f());

    QSqlDatabase m_db;
    DbUrl m_url;
    QString m_connectionName;
    QHash<QString, Presence> m_pending; // by login key
    QString m_lastError;
};

QString login_key(const QString& login);

} // namespace korvane::service

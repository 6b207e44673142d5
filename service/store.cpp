/*
 * Keeps members and stations in two SQL tables through one named Qt SQL connection, on SQLite or
 * PostgreSQL. Rows are keyed by the lowercased login_key, so logins match without regard to case.
 * Presence from registrations and uploads gathers in m_pending through note_presence; find_user
 * and users fold it into what they read, until flush writes the batch in one transaction and puts
 * failed entries back. Reads go through with_retry, which reopens the connection once after a
 * connection error and repeats the query.
 */
#include "service/store.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace korvane::service {
namespace {

QString next_connection_name()
{
    // Each Store gets its own connection name (korvane-directory-0, -1, ...), since Qt registers
    // connections by name.
    static QAtomicInt counter;
    return QStringLiteral("korvane-directory-%1").arg(counter.fetchAndAddRelaxed(1));
}

bool is_connection_error(const QSqlError& e)
{
    return e.type() == QSqlError::ConnectionError;
}

} // namespace

QString login_key(const QString& login)
{
    // "Alice" and "ALICE" give the same key and so the same row.
    return login.toLower();
}

Store::Store(QSqlDatabase db, DbUrl url)
    : m_db(std::move(db))
    , m_url(std::move(url))
    , m_connectionName(m_db.connectionName())
{
}

Store::~Store()
{
    // Pending presence is written before the connection closes.
    flush();
    m_db.close();
    // The handle is dropped first; Qt warns when a connection is removed while a QSqlDatabase
    // still refers to it.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

std::unique_ptr<Store> Store::open(const DbUrl& url, QString* error)
{
    const QString driver = url.kind == DbUrl::Kind::Sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        if (error)
            *error = url.kind == DbUrl::Kind::Sqlite
                         ? QStringLiteral("Qt's SQLite driver is missing (install libqt6sql6-sqlite)")
                         : QStringLiteral("Qt's PostgreSQL driver is missing (install libqt6sql6-psql)");
        return nullptr;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, next_connection_name());
    if (url.kind == DbUrl::Kind::Sqlite) {
        db.setDatabaseName(url.file);
        // Waits for a writer (the administration commands beside a running service).
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    } else {
        db.setHostName(url.host);
        db.setPort(url.port);
        db.setDatabaseName(url.database);
        db.setUserName(url.user);
        db.setPassword(url.password);
        // Ten seconds to reach the server.
        db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    }
    // On the failure returns below, the unique_ptr destroys the Store, whose destructor removes
    // the registered connection.
    std::unique_ptr<Store> store(new Store(db, url));
    if (!store->m_db.open()) {
        if (error)
            *error = QStringLiteral("cannot open the database: %1").arg(store->m_db.lastError().text());
        return nullptr;
    }
    if (!store->create_schema()) {
        if (error)
            *error = QStringLiteral("cannot create the tables: %1").arg(store->m_lastError);
        return nullptr;
    }
    return store;
}

bool Store::create_schema()
{
    QSqlQuery q(m_db);
    if (m_url.kind == DbUrl::Kind::Sqlite) {
        // One file, readers never blocked by the writer; NORMAL is durable
        // across a crash of the program, which is what a directory needs.
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    // login_key as the primary key allows one row per login regardless of case; login keeps the
    // case as added.
    const char* statements[] = {
        "CREATE TABLE IF NOT EXISTS users ("
        " login_key TEXT PRIMARY KEY,"
        " login TEXT NOT NULL,"
        " email TEXT NOT NULL,"
        " pwhash TEXT NOT NULL,"
        " ip TEXT NOT NULL DEFAULT '',"
        " width INTEGER NOT NULL DEFAULT 0,"
        " height INTEGER NOT NULL DEFAULT 0,"
        " last_seen BIGINT NOT NULL DEFAULT 0,"
        " last_upload TEXT NOT NULL DEFAULT '',"
        " last_upload_at BIGINT NOT NULL DEFAULT 0)",
        "CREATE TABLE IF NOT EXISTS stations ("
        " url TEXT PRIMARY KEY,"
        " kind TEXT NOT NULL,"
        " added BIGINT NOT NULL DEFAULT 0)",
    };
    for (const char* s : statements) {
        if (!q.exec(QString::fromLatin1(s))) {
            m_lastError = q.lastError().text();
            return false;
        }
    }
    return true;
}

bool Store::reconnect()
{
    // A PostgreSQL server that restarted drops our session; one new attempt.
    m_db.close();
    return m_db.open();
}

template <typename F>
auto Store::with_retry(F&& f) -> decltype(f())
{
    // f returns something testable as true or false. It is run a second time only when it failed
    // with a connection error and the reopen worked, so f must be safe to repeat; users and
    // stations clear their list for this.
    auto r = f();
    if (!r && is_connection_error(m_db.lastError()) && reconnect())
        r = f();
    return r;
}

Store::Outcome Store::add_user(const QString& login, const QString& email, const QByteArray& pwhash)
{
    // find_user also returns nothing on a read failure; the insert then goes ahead, and a
    // duplicate key ends in Failed.
    if (find_user(login))
        return Outcome::Exists;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("INSERT INTO users (login_key, login, email, pwhash) VALUES (?, ?, ?, ?)"));
    q.addBindValue(login_key(login));
    q.addBindValue(login);
    q.addBindValue(email);
    q.addBindValue(QString::fromLatin1(pwhash));
    if (!q.exec()) {
        m_lastError = q.lastError().text();
        return Outcome::Failed;
    }
    return Outcome::Done;
}

Store::Outcome Store::remove_user(const QString& login)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("DELETE FROM users WHERE login_key = ?"));
    q.addBindValue(login_key(login));
    if (!q.exec()) {
        m_lastError = q.lastError().text();
        return Outcome::Failed;
    }
    // Presence not yet written for the removed login is dropped too.
    m_pending.remove(login_key(login));
    // NotFound when no row matched the key.
    return q.numRowsAffected() > 0 ? Outcome::Done : Outcome::NotFound;
}

std::optional<User> Store::find_user(const QString& login)
{
    const QString key = login_key(login);
    std::optional<User> found;
    const bool ok = with_retry([&] {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT login, email, pwhash, ip, width, height, last_seen, last_upload, last_upload_at"
                                 " FROM users WHERE login_key = ?"));
        q.addBindValue(key);
        if (!q.exec()) {
            m_lastError = q.lastError().text();
            return false;
        }
        if (q.next()) {
            User u;
            u.login = q.value(0).toString();
            u.email = q.value(1).toString();
            u.pwhash = q.value(2).toString().toLatin1();
            u.ip = q.value(3).toString();
            u.width = q.value(4).toInt();
            u.height = q.value(5).toInt();
            u.lastSeen = q.value(6).toLongLong();
            u.lastUpload = q.value(7).toString();
            u.lastUploadAt = q.value(8).toLongLong();
            found = u;
        }
        return true;
    });
    // A failure and a missing row both give nothing; only a failure sets m_lastError.
    if (!ok || !found)
        return std::nullopt;
    // Address fields are taken from pending presence only when it carried one; lastSeen takes the
    // later time, so a stored 100 and a pending 160 give 160.
    if (auto p = m_pending.constFind(key); p != m_pending.cend()) {
        if (p->hasAddress) {
            found->ip = p->ip;
            found->width = p->width;
            found->height = p->height;
        }
        found->lastSeen = std::max(found->lastSeen, p->seen);
    }
    return found;
}

std::optional<std::vector<User>> Store::users()
{
    std::vector<User> list;
    const bool ok = with_retry([&] {
        list.clear();
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        // Email and pwhash are not selected; those fields stay empty in the list.
        if (!q.exec(QStringLiteral("SELECT login, ip, width, height, last_seen, last_upload, last_upload_at"
                                   " FROM users ORDER BY login_key"))) {
            m_lastError = q.lastError().text();
            return false;
        }
        while (q.next()) {
            User u;
            u.login = q.value(0).toString();
            u.ip = q.value(1).toString();
            u.width = q.value(2).toInt();
            u.height = q.value(3).toInt();
            u.lastSeen = q.value(4).toLongLong();
            u.lastUpload = q.value(5).toString();
            u.lastUploadAt = q.value(6).toLongLong();
            list.push_back(std::move(u));
        }
        return true;
    });
    if (!ok)
        return std::nullopt;
    for (User& u : list) {
        if (auto p = m_pending.constFind(login_key(u.login)); p != m_pending.cend()) {
            if (p->hasAddress) {
                u.ip = p->ip;
                u.width = p->width;
                u.height = p->height;
            }
            u.lastSeen = std::max(u.lastSeen, p->seen);
        }
    }
    return list;
}

Store::Outcome Store::add_station(const QString& kind, const QString& url)
{
    QSqlQuery q(m_db);
    // The URL is looked up first so a duplicate gives Exists rather than a key error.
    q.prepare(QStringLiteral("SELECT 1 FROM stations WHERE url = ?"));
    q.addBindValue(url);
    if (!q.exec()) {
        m_lastError = q.lastError().text();
        return Outcome::Failed;
    }
    if (q.next())
        return Outcome::Exists;
    q.prepare(QStringLiteral("INSERT INTO stations (url, kind, added) VALUES (?, ?, ?)"));
    q.addBindValue(url);
    q.addBindValue(kind);
    // Milliseconds, unlike the seconds used elsewhere; this column only orders the list.
    q.addBindValue(QDateTime::currentMSecsSinceEpoch());
    if (!q.exec()) {
        m_lastError = q.lastError().text();
        return Outcome::Failed;
    }
    return Outcome::Done;
}

Store::Outcome Store::remove_station(const QString& url)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("DELETE FROM stations WHERE url = ?"));
    q.addBindValue(url);
    if (!q.exec()) {
        m_lastError = q.lastError().text();
        return Outcome::Failed;
    }
    return q.numRowsAffected() > 0 ? Outcome::Done : Outcome::NotFound;
}

std::optional<std::vector<Station>> Store::stations()
{
    std::vector<Station> list;
    const bool ok = with_retry([&] {
        list.clear();
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        // Oldest station first, then by URL for equal times.
        if (!q.exec(QStringLiteral("SELECT kind, url FROM stations ORDER BY added, url"))) {
            m_lastError = q.lastError().text();
            return false;
        }
        while (q.next())
            list.push_back({q.value(0).toString(), q.value(1).toString()});
        return true;
    });
    if (!ok)
        return std::nullopt;
    return list;
}

void Store::note_presence(const QString& login, const Presence& p)
{
    // operator[] creates a slot for any login, known or not; flush then updates no row for an
    // unknown one.
    Presence& slot = m_pending[login_key(login)];
    // A presence without an address, such as an upload's, keeps the address already pending; seen
    // only ever grows.
    if (p.hasAddress) {
        slot.ip = p.ip;
        slot.width = p.width;
        slot.height = p.height;
        slot.hasAddress = true;
    }
    slot.seen = std::max(slot.seen, p.seen);
}

Store::Outcome Store::note_upload(const QString& login, const QString& path, qint64 when, QString* previous)
{
    // The previous path comes from the stored row before it is overwritten.
    const std::optional<User> u = find_user(login);
    if (!u)
        return Outcome::NotFound;
    if (previous)
        *previous = u->lastUpload;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("UPDATE users SET last_upload = ?, last_upload_at = ? WHERE login_key = ?"));
    q.addBindValue(path);
    q.addBindValue(when);
    q.addBindValue(login_key(login));
    if (!q.exec()) {
        m_lastError = q.lastError().text();
        return Outcome::Failed;
    }
    // An upload counts as seen at `when` without changing the registered address.
    note_presence(login, Presence{QString(), 0, 0, when, false});
    return Outcome::Done;
}

bool Store::flush()
{
    // Nothing to write, or no open connection: true, and the pending entries stay.
    if (m_pending.isEmpty() || !m_db.isOpen())
        return true;
    // m_pending is emptied before writing; on failure the batch is put back.
    const QHash<QString, Presence> batch = std::exchange(m_pending, {});
    auto write = [&] {
        if (!m_db.transaction())
            return false;
        QSqlQuery withAddress(m_db);
        withAddress.prepare(QStringLiteral("UPDATE users SET ip = ?, width = ?, height = ?,"
                                           " last_seen = CASE WHEN last_seen > ? THEN last_seen ELSE ? END"
                                           " WHERE login_key = ?"));
        QSqlQuery seenOnly(m_db);
        seenOnly.prepare(QStringLiteral("UPDATE users SET"
                                        " last_seen = CASE WHEN last_seen > ? THEN last_seen ELSE ? END"
                                        " WHERE login_key = ?"));
        for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
            const Presence& p = it.value();
            // Bind order follows the placeholders: address fields, the time twice, then the key.
            QSqlQuery& q = p.hasAddress ? withAddress : seenOnly;
            if (p.hasAddress) {
                q.addBindValue(p.ip);
                q.addBindValue(p.width);
                q.addBindValue(p.height);
            }
            q.addBindValue(p.seen);
            q.addBindValue(p.seen);
            q.addBindValue(it.key());
            if (!q.exec()) {
                m_lastError = q.lastError().text();
                // One failing row rolls back the whole batch.
                m_db.rollback();
                return false;
            }
        }
        return m_db.commit();
    };
    if (write())
        return true;
    // A second attempt is made only after a connection error and a successful reopen.
    if (is_connection_error(m_db.lastError()) && reconnect() && write())
        return true;
    if (m_lastError.isEmpty())
        m_lastError = m_db.lastError().text();
    // Keep what was not written for the next round, newer news first.
    for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
        if (!m_pending.contains(it.key()))
            m_pending.insert(it.key(), it.value());
    }
    return false;
}

} // namespace korvane::service

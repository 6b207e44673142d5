#include "service/db_url.h"

#include <QUrl>

namespace korvane::service {

std::optional<DbUrl> parse_db_url(const QString& text, QString* error)
{
    auto fail = [&](const QString& why) -> std::optional<DbUrl> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    DbUrl db;
    if (text.startsWith(u"sqlite:")) {
        db.kind = DbUrl::Kind::Sqlite;
        db.file = text.mid(7);
        if (db.file.startsWith(u"//"))
            db.file = db.file.mid(2); // sqlite:///var/lib/x.db gives /var/lib/x.db
        if (db.file.isEmpty())
            return fail(QStringLiteral("sqlite: needs a file name, as in sqlite:/var/lib/korvane/directory.db"));
        return db;
    }
    if (text.startsWith(u"postgresql://") || text.startsWith(u"postgres://")) {
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            return fail(QStringLiteral("a PostgreSQL address reads postgresql://user@host:port/database"));
        db.kind = DbUrl::Kind::Postgres;
        db.user = url.userName();
        db.password = url.password();
        db.host = url.host();
        db.port = url.port(5432);
        db.database = url.path().mid(1);
        if (db.database.isEmpty() || db.database.contains(u'/'))
            return fail(QStringLiteral("the PostgreSQL address names no database (postgresql://user@host:port/database)"));
        return db;
    }
    return fail(QStringLiteral("--db takes sqlite:FILE or postgresql://user@host:port/database"));
}

} // namespace korvane::service

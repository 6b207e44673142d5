#pragma once

#include <QString>

#include <optional>

namespace korvane::service {

// Where the service keeps its tables, from `--db`: "sqlite:FILE" or
// "postgresql://user[:password]@host[:port]/database".
struct DbUrl {
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    QString file;     // SQLite
    QString user;     // PostgreSQL
    QString password;
    QString host;
    int port = 5432;
    QString database;
};

// Nothing for anything else; `error` says why.
std::optional<DbUrl> parse_db_url(const QString& text, QString* error = nullptr);

} // namespace korvane::service

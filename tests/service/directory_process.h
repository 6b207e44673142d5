#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

// The databases the service's tests run on.
enum class Backend { Sqlite, Postgres };
std::string backend_name(const ::testing::TestParamInfo<Backend>& info);

// A fresh database for one test: a file under `dir` for SQLite, a new
// database in the test cluster for PostgreSQL (dropped at the end). `url` is
// empty and `skipReason` says why when PostgreSQL cannot be had.
class TestDatabase {
public:
    TestDatabase(Backend backend, const QString& dir);
    ~TestDatabase();
    QString url() const { return m_url; }
    QString skipReason() const { return m_skip; }
    // The users table row of a login, read straight from the database.
    std::optional<QMap<QString, QString>> user_row(const QString& login);
    // Ends the service's sessions with the database (PostgreSQL), as a
    // restarted database server would; true on SQLite, which has none.
    bool drop_connections();

private:
    Backend m_backend;
    QString m_url;
    QString m_skip;
    QString m_pgName;
    int m_pgPort = 0;
};

struct HttpReply {
    int status = 0;
    QByteArray head;
    QByteArray body;
    bool closed = false;
    QByteArray header(const QByteArray& name) const;
};

// The real korvane-directory on a free port of 127.0.0.1 with its own data
// folder.
class DirectoryProcess {
public:
    DirectoryProcess(const QString& dbUrl, QStringList extraArgs = {});
    ~DirectoryProcess();
    bool started() const { return m_port > 0; }
    int port() const { return m_port; }
    QString data() const { return m_dir.path() + "/data"; }
    QString base() const { return m_dir.path(); }
    QByteArray output();

    HttpReply get(const QByteArray& target) const;
    HttpReply post(const QByteArray& target, const QByteArray& body,
                   const QByteArray& type = "application/x-www-form-urlencoded") const;
    // Sends `raw` as it is and reads the answer(s) until the service closes.
    QByteArray raw(const QByteArray& raw, int timeoutMs = 5000, bool* closed = nullptr) const;

    static QString binary();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
    int m_port = 0;
};

// One administration command; `input` goes to its standard input.
struct AdminRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
AdminRun run_admin_command(const QString& dbUrl, const QStringList& args, const QByteArray& input = {});

HttpReply parse_reply(const QByteArray& raw);

// Reads a list answer the way the program does: fields split at "@@"; in an
// entry field blanks become line feeds, the field is split at line feeds and
// its first and last pieces dropped.
QStringList answer_fields(const QByteArray& answer);
QStringList entries_of(const QString& field);

// The upload body the program posts: all three values hexadecimal.
QByteArray upload_body(const QByteArray& picture, const QByteArray& remotePath, const QByteArray& fileName);
// A small JPEG-looking picture of `size` bytes (SOI, APP0, filler, EOI).
QByteArray fake_jpeg(int size);

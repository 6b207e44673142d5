/*
 * Helpers for the service tests: a fresh database per test on SQLite or a shared PostgreSQL
 * cluster, a running korvane-directory process spoken to over plain HTTP on loopback, one-shot
 * administration commands, and readers for the "@@"-separated answers. TestDatabase gets its
 * cluster from a process-wide Cluster, which is found or started on first use and stopped at exit
 * only if this process started it. DirectoryProcess starts the binary on port 0 and learns the
 * real port from its "listening on" line. get and post build a request and hand it to raw, and
 * parse_reply splits the bytes that come back into status, head and body. user_row and
 * drop_connections open their own connections beside the service's.
 */
#include "directory_process.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {

// The cluster of this run: the one ctest started (its state folder in
// KORVANE_TEST_PG_STATE), else one started here for this process.
struct Cluster {
    // 0 until a listening cluster is known; TestDatabase skips PostgreSQL while it is 0.
    int port = 0;
    // Why PostgreSQL cannot be had, read from the state folder's "absent" file or set here; it
    // matters only while port is 0.
    QString absent;
    // Set only when this process started its own cluster, so the destructor stops just that one
    // and leaves a ctest-started cluster running.
    std::unique_ptr<QTemporaryDir> ownState;

    ~Cluster()
    {
        if (ownState)
            QProcess::execute("bash", {KORVANE_PG_SCRIPT, "stop", ownState->path()});
    }

    // Function-local statics give one cluster per process, and the ready flag runs find_or_start
    // once, on the first PostgreSQL database asked for, so SQLite-only runs never start a cluster.
    static Cluster& get()
    {
        static Cluster c;
        static bool ready = false;
        if (!ready) {
            ready = true;
            c.find_or_start();
        }
        return c;
    }

private:
    void find_or_start()
    {
        QString state = qEnvironmentVariable("KORVANE_TEST_PG_STATE");
        // A state folder with an "absent" file but no "port" file means the outside start already
        // failed: keep its reason and do not try again here.
        if (!state.isEmpty() && !QFile::exists(state + "/port") && QFile::exists(state + "/absent")) {
            absent = read_text(state + "/absent");
            return;
        }
        // No usable outside cluster: start one in a temporary folder with the script, which is to
        // leave a "port" or "absent" file there.
        if (state.isEmpty() || !QFile::exists(state + "/port")) {
            ownState = std::make_unique<QTemporaryDir>();
            state = ownState->path();
            QProcess::execute("bash", {KORVANE_PG_SCRIPT, "start", state});
        }
        port = read_text(state + "/port").toInt();
        // A missing or unreadable port file reads as an empty string, and toInt of that is 0,
        // which lands here.
        if (port == 0) {
            absent = read_text(state + "/absent");
            if (absent.isEmpty())
                absent = QStringLiteral("the PostgreSQL cluster did not start");
        }
    }

    // The whole file as trimmed UTF-8, or an empty string when it cannot be opened.
    static QString read_text(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    }
};

// Reuses a connection already registered under name, without opening it, else adds a QPSQL one;
// host, port, user and database are set again on every call, so one name can be pointed at another
// database.
QSqlDatabase admin_connection(int port, const QString& database, const QString& name)
{
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase("QPSQL", name);
    db.setHostName("127.0.0.1");
    db.setPort(port);
    db.setUserName("postgres");
    db.setDatabaseName(database);
    return db;
}

int connect_to(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Test-parameter names for the backend-parameterised suites.
std::string backend_name(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

TestDatabase::TestDatabase(Backend backend, const QString& dir)
    : m_backend(backend)
{
    // SQLite needs no setup here: the URL names a file in dir, such as "sqlite:" + dir +
    // "/directory.db".
    if (backend == Backend::Sqlite) {
        m_url = "sqlite:" + dir + "/directory.db";
        return;
    }
    Cluster& c = Cluster::get();
    // No cluster: m_url stays empty and m_skip carries the cluster's reason.
    if (c.port == 0) {
        m_skip = "PostgreSQL tests skipped: " + c.absent;
        return;
    }
    // The process id and this counter keep the names apart across processes and across tests in
    // one process, e.g. korvane_t_4242_0, then korvane_t_4242_1.
    static QAtomicInt counter;
    m_pgPort = c.port;
    m_pgName = QStringLiteral("korvane_t_%1_%2").arg(QCoreApplication::applicationPid()).arg(counter.fetchAndAddRelaxed(1));
    {
        QSqlDatabase db = admin_connection(m_pgPort, "postgres", "pg-admin");
        if (!db.open()) {
            m_skip = "cannot reach the test cluster: " + db.lastError().text();
            return;
        }
        QSqlQuery q(db);
        // The name is built only from a fixed prefix and two numbers, so it goes straight into the
        // statement; on failure m_url stays empty.
        if (!q.exec("CREATE DATABASE " + m_pgName)) {
            m_skip = "cannot create a test database: " + q.lastError().text();
            return;
        }
    }
    m_url = QStringLiteral("postgresql://postgres@127.0.0.1:%1/%2").arg(m_pgPort).arg(m_pgName);
}

TestDatabase::~TestDatabase()
{
    // Nothing to drop for SQLite, or when creating the database failed (m_url is then empty).
    if (m_pgName.isEmpty() || m_url.isEmpty())
        return;
    // Removes the read connection that user_row may have registered for this database before it is
    // dropped.
    QSqlDatabase::removeDatabase("pg-read");
    QSqlDatabase db = admin_connection(m_pgPort, "postgres", "pg-admin");
    // FORCE ends sessions still on the database, such as a service that is still running, instead
    // of letting the drop fail.
    if (db.open())
        QSqlQuery(db).exec("DROP DATABASE IF EXISTS " + m_pgName + " WITH (FORCE)");
}

std::optional<QMap<QString, QString>> TestDatabase::user_row(const QString& login)
{
    QSqlDatabase db;
    // m_url.mid(7) drops the 7-character "sqlite:" prefix, leaving the file path.
    if (m_backend == Backend::Sqlite) {
        db = QSqlDatabase::contains("sqlite-read") ? QSqlDatabase::database("sqlite-read", false)
                                                   : QSqlDatabase::addDatabase("QSQLITE", "sqlite-read");
        db.setDatabaseName(m_url.mid(7));
    } else {
        db = admin_connection(m_pgPort, m_pgName, "pg-read");
    }
    if (!db.open())
        return std::nullopt;
    QSqlQuery q(db);
    // Looks the row up by login_key with the login lowercased, so "CAM" and "cam" find the same
    // row.
    q.prepare("SELECT login, email, pwhash, ip, width, height, last_seen, last_upload FROM users WHERE login_key = ?");
    q.addBindValue(login.toLower());
    std::optional<QMap<QString, QString>> row;
    // A failed query and a missing login both leave row empty, so the caller gets nullopt either
    // way.
    if (q.exec() && q.next()) {
        row.emplace();
        const char* names[] = {"login", "email", "pwhash", "ip", "width", "height", "last_seen", "last_upload"};
        // Every column comes back as text, in the order of the SELECT, e.g. width "320".
        for (int i = 0; i < 8; ++i)
            row->insert(names[i], q.value(i).toString());
    }
    // Closing after each call leaves no session of this helper open, so a later drop_connections
    // does not count one.
    q.finish();
    db.close();
    return row;
}

bool TestDatabase::drop_connections()
{
    // SQLite has no sessions to end, so this always reports success.
    if (m_backend == Backend::Sqlite)
        return true;
    QSqlDatabase db = admin_connection(m_pgPort, "postgres", "pg-admin");
    if (!db.open())
        return false;
    QSqlQuery q(db);
    // Ends every session on the test database except this admin one and counts them.
    q.prepare("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = ? AND pid <> pg_backend_pid()");
    q.addBindValue(m_pgName);
    // True only when at least one session was ended, so a service that holds no connection at that
    // moment makes the caller's assertion fail.
    return q.exec() && q.next() && q.value(0).toInt() > 0;
}

// Returns the value of the first "Name: value" line whose name matches case-insensitively.
// Trimming drops the "\r" left by splitting at "\n", and an absent header gives an empty array.
QByteArray HttpReply::header(const QByteArray& name) const
{
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

HttpReply parse_reply(const QByteArray& raw)
{
    HttpReply r;
    // Anything without a complete head, or without an HTTP/1.1 status line, gives status 0 and an
    // empty head and body.
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0 || !raw.startsWith("HTTP/1.1 "))
        return r;
    r.head = raw.left(end);
    // "HTTP/1.1 " is 9 bytes, so the status code is the next three, e.g. "HTTP/1.1 404 Not Found"
    // gives 404.
    r.status = raw.mid(9, 3).toInt();
    // The body is everything after the blank line, since raw reads until close, not by
    // Content-Length.
    r.body = raw.mid(end + 4);
    return r;
}

QString DirectoryProcess::binary()
{
    return QStringLiteral(KORVANE_DIRECTORY_BIN);
}

DirectoryProcess::DirectoryProcess(const QString& dbUrl, QStringList extraArgs)
{
    // Port 0 lets the system pick a free port. m_dir is declared before m_process, so the
    // temporary folder behind data() already exists here.
    QStringList args{"--listen", "127.0.0.1:0", "--db", dbUrl, "--data", data()};
    args += extraArgs;
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(binary(), args);
    // Reads standard output for up to 15 s, stopping early if the process exits. All output so far
    // is matched each round, since the line may come in pieces.
    QDeadlineTimer deadline(15000);
    static const QRegularExpression line(R"(listening on http://127\.0\.0\.1:(\d+)/)");
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        m_output += m_process.readAllStandardOutput();
        const auto m = line.match(QString::fromUtf8(m_output));
        if (m.hasMatch()) {
            m_port = m.captured(1).toInt();
            break;
        }
    }
    // A service that never announced its port keeps m_port at 0, so started() is false, and its
    // error output is kept for output().
    if (m_port == 0)
        m_output += m_process.readAllStandardError();
}

DirectoryProcess::~DirectoryProcess()
{
    // terminate sends SIGTERM; after 5 s without an end the process is killed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
}

// Appends whatever has arrived since the last call, so each call returns the whole log so far.
QByteArray DirectoryProcess::output()
{
    m_output += m_process.readAllStandardOutput();
    m_output += m_process.readAllStandardError();
    return m_output;
}

QByteArray DirectoryProcess::raw(const QByteArray& request, int timeoutMs, bool* closed) const
{
    QByteArray out;
    if (closed)
        *closed = false;
    // The service cannot be reached, e.g. it never started: empty answer, and closed stays false.
    const int fd = connect_to(m_port);
    if (fd < 0)
        return out;
    qsizetype sent = 0;
    QDeadlineTimer deadline(timeoutMs);
    // Send and read together: the service may answer (and stop reading)
    // before a large request is all sent.
    while (!deadline.hasExpired()) {
        // Asks to write only while part of the request is unsent; reading is always asked for.
        pollfd p{fd, short(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
        // A timeout or a poll error ends the exchange. The wait is at least 1 ms, so a nearly
        // spent deadline does not become a zero-timeout poll.
        if (::poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
            break;
        // Reading goes before sending when both are ready.
        if (p.revents & POLLIN) {
            char buf[65536];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // 0 is an orderly close by the service and a negative value an error; both count as
            // closed.
            if (n <= 0) {
                if (closed)
                    *closed = true;
                break;
            }
            out.append(buf, n);
        } else if (p.revents & POLLOUT) {
            // MSG_NOSIGNAL keeps a reset connection from raising SIGPIPE in the test process.
            const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                sent = request.size(); // the service stopped reading; keep reading its answer
            else
                sent += n;
        } else if (p.revents & (POLLERR | POLLHUP)) {
            // An error or hang-up with nothing left to read also counts as closed.
            if (closed)
                *closed = true;
            break;
        }
    }
    ::close(fd);
    // All bytes received, which may be several answers when the request held several.
    return out;
}

HttpReply DirectoryProcess::get(const QByteArray& target) const
{
    bool closed = false;
    // "Connection: close" makes the service end the connection after its answer, so raw returns on
    // that close instead of waiting out the 10 s.
    HttpReply r = parse_reply(raw("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port)
                                  + "\r\nConnection: close\r\n\r\n", 10000, &closed));
    r.closed = closed;
    return r;
}

HttpReply DirectoryProcess::post(const QByteArray& target, const QByteArray& body, const QByteArray& type) const
{
    bool closed = false;
    // Content-Length is the body's byte count; the longer 20 s leaves room for large uploads and
    // slowed answers.
    HttpReply r = parse_reply(raw("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port)
                                  + "\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size())
                                  + "\r\nConnection: close\r\n\r\n" + body, 20000, &closed));
    r.closed = closed;
    return r;
}

AdminRun run_admin_command(const QString& dbUrl, const QStringList& args, const QByteArray& input)
{
    QProcess p;
    // The same binary, given an administration command after --db instead of --listen.
    p.start(DirectoryProcess::binary(), QStringList{"--db", dbUrl} + args);
    AdminRun run;
    // A process that does not start leaves exitCode at -1.
    if (!p.waitForStarted(10000))
        return run;
    p.write(input);
    // Closing standard input gives the command end of file, so an empty input reads as no password
    // at all.
    p.closeWriteChannel();
    // A command still running after 30 s is killed and reported as -1, the same as a crash below.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(2000);
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

QStringList answer_fields(const QByteArray& answer)
{
    // Latin-1 maps each byte to one character, e.g. "a@@radios@@x" gives "a", "radios", "x".
    return QString::fromLatin1(answer).split("@@");
}

QStringList entries_of(const QString& field)
{
    // E.g. "\nA.asx B.asx\n" becomes "\nA.asx\nB.asx\n", which splits into "", "A.asx", "B.asx",
    // "", and the two middle pieces are kept.
    QString f = field;
    f.replace(' ', '\n');
    QStringList pieces = f.split('\n');
    // A field with no line feed or blank holds no entries.
    if (pieces.size() < 2)
        return {};
    pieces.removeFirst();
    pieces.removeLast();
    return pieces;
}

QByteArray upload_body(const QByteArray& picture, const QByteArray& remotePath, const QByteArray& fileName)
{
    // Each byte becomes two uppercase hex digits, so the 500-byte picture of the upload test is
    // sent as 1000 characters.
    return "contenu=" + picture.toHex().toUpper() + "&remotepath=" + remotePath.toHex().toUpper()
           + "&remotefilename=" + fileName.toHex().toUpper();
}

QByteArray fake_jpeg(int size)
{
    // The JPEG start-of-image and APP0 marker bytes.
    QByteArray b("\xFF\xD8\xFF\xE0", 4);
    while (b.size() < size - 2)
        b += char(b.size() * 31 % 251);
    b += QByteArray("\xFF\xD9", 2);
    // For size 500, filler runs to 498 bytes and the 2-byte end marker makes 500; left cuts bytes
    // off only when size is below 6.
    return b.left(size);
}

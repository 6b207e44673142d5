/*
 * Runs the real directory service binary for the tests. The constructor points it at an SQLite
 * database in a temporary folder. admin runs one command against that database and waits for it to
 * end, start launches the server on a port the system chooses and reads that port from its output,
 * and the destructor stops the server. get_text makes one GET through the program's own HTTP
 * helper and waits for its answer.
 */
#include "directory_service.h"

#include "publish/http_text.h"
#include "scripted_http.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QRegularExpression>

DirectoryService::DirectoryService()
{
    m_db = "sqlite:" + m_dir.path() + "/directory.db";
}

DirectoryService::~DirectoryService()
{
    // Asks the server to stop and kills it after 5 s, then waits up to 2 s more, so that it no
    // longer runs when m_dir and its database are removed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool DirectoryService::admin(const QStringList& arguments, const QByteArray& input)
{
    QProcess p;
    p.start(QStringLiteral(KORVANE_DIRECTORY_BIN), QStringList{"--db", m_db} + arguments);
    if (!p.waitForStarted(10000))
        return false;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) {
        p.kill();
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool DirectoryService::start()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system pick a free port; the real port is read from the listening line.
    m_process.start(QStringLiteral(KORVANE_DIRECTORY_BIN),
                    {"--listen", "127.0.0.1:0", "--db", m_db, "--data", m_dir.path() + "/uploads"});
    if (!m_process.waitForStarted(10000))
        return false;
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)/"));
    QDeadlineTimer deadline(15000);
    // Output is read in 100 ms steps and kept whole, so a line split across reads still matches.
    // The loop also ends if the process exits.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        m_output += m_process.readAll();
        if (const auto m = listening.match(QString::fromUtf8(m_output)); m.hasMatch()) {
            m_port = m.captured(1).toInt();
            return true;
        }
    }
    return false;
}

std::optional<QString> get_text(const QString& url)
{
    QNetworkAccessManager network;
    bool done = false;
    std::optional<QString> text;
    korvane::publish::HttpGetText(network, url, [&](std::optional<QString> t) {
        done = true;
        text = std::move(t);
    }, 10000);
    wait_until([&] { return done; }, 15000);
    return text;
}

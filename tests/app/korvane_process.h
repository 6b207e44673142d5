#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// The real program, started on a free port with its own home folder and its
// own XDG folders, so that tests never touch the user's files.
class KorvaneProcess {
public:
    // `homeName` is the home folder's name under the test's own folder;
    // `settings` (INI text) is the settings file the program starts with.
    explicit KorvaneProcess(QStringList extraArgs = {}, int firstPort = 0, QString homeName = "home",
                            const QByteArray& settings = {});
    ~KorvaneProcess();

    bool started() const { return m_port > 0; }
    int port() const { return m_port; }
    QString home() const { return m_dir.path() + u'/' + m_homeName; }
    QString root() const { return home() + "/YourWebSite"; }
    QString base() const { return m_dir.path(); }
    QProcess& process() { return m_process; }
    // Everything printed on standard output so far.
    QByteArray output();
    // Polls the output until its part from `from` on holds `text` or
    // `timeoutMs` passes.
    bool wait_for_output(const QByteArray& text, int timeoutMs = 5000, qsizetype from = 0);
    // How much output has been collected so far.
    qsizetype output_size() const { return m_output.size(); }
    // Ends the program with SIGTERM and waits for it; true when it ended.
    bool stop();
    QProcessEnvironment environment() const;

    static QString binary();
    static int free_port();

private:
    QTemporaryDir m_dir;
    QString m_homeName;
    QProcess m_process;
    QByteArray m_output;
    int m_port = 0;
};

// The environment of a program run by a test: its XDG folders under `dir`,
// no display, no home folder from the caller's environment.
QProcessEnvironment isolated_environment(const QString& dir);

// One request on a fresh connection to 127.0.0.1: sends `request` (the part
// after `splitAt` bytes later, after `pauseMs`) and reads until the server
// closes or `timeoutMs` passes.
struct Exchange {
    QByteArray reply;
    bool closedByServer = false;
};
Exchange exchange(int port, const QByteArray& request, int timeoutMs = 5000, int splitAt = -1, int pauseMs = 0);

// Polls `condition` every few milliseconds until it holds or `timeoutMs`
// passes; returns its last value.
bool poll_until(const std::function<bool()>& condition, int timeoutMs = 5000);

// Connects without sending anything; returns the socket (or -1).
int connect_to(int port);
// Reads until the peer closes or `timeoutMs` passes; sets *closed.
QByteArray read_until_closed(int fd, int timeoutMs, bool* closed);

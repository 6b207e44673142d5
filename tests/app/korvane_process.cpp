/*
 * Starts the real program under test and talks to it over loopback TCP. The KorvaneProcess
 * constructor makes a temporary folder, writes an optional settings file into that folder's XDG
 * config tree and starts the binary with --no-gui, a home under the folder and a port. It then
 * reads standard output until a "(port N)" line gives the port actually listened on. Output
 * accumulates in m_output through the constructor, output() and wait_for_output(), so later calls
 * see everything earlier ones read. The free functions build an isolated environment, poll a
 * condition, and run one request per fresh connection, sent whole or in two parts, reading until
 * the server closes or a deadline passes.
 */
#include "korvane_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

QString KorvaneProcess::binary()
{
    return QStringLiteral(KORVANE_BIN);
}

// Binding to port 0 lets the kernel pick a free loopback port. The socket is closed before
// returning, so the port is only likely to be free, not reserved for the caller.
int KorvaneProcess::free_port()
{
    // Ask the system for a port; the program tries the following ones too if
    // somebody takes it meanwhile.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    const int port = ntohs(a.sin_port);
    // Ports above 65000 are replaced by 40000, which leaves the following ports the program may
    // try below 65535. For example, 65200 becomes 40000, while 50123 is returned as it is.
    return port > 65000 ? 40000 : port;
}

// Starts from the caller's whole environment and only redirects the XDG config, data and runtime
// folders under `dir`. Removing the home and display variables stops the program from picking up a
// caller's home or screen; tests that want a display insert one after this call.
QProcessEnvironment isolated_environment(const QString& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir + "/config");
    env.insert("XDG_DATA_HOME", dir + "/data");
    env.insert("XDG_RUNTIME_DIR", dir);
    env.remove("KORVANE_HOME");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    return env;
}

QProcessEnvironment KorvaneProcess::environment() const
{
    return isolated_environment(m_dir.path());
}

KorvaneProcess::KorvaneProcess(QStringList extraArgs, int firstPort, QString homeName, const QByteArray& settings)
    : m_homeName(std::move(homeName))
{
    // The home must exist before the process starts, and the settings file must be written before
    // the program reads it.
    QDir().mkpath(home());
    if (!settings.isEmpty()) {
        QDir().mkpath(m_dir.path() + "/config/Korvane");
        QFile file(m_dir.path() + "/config/Korvane/Korvane.conf");
        if (file.open(QIODevice::WriteOnly))
            file.write(settings);
    }
    m_process.setProcessEnvironment(environment());
    // A firstPort of zero or less means a port is asked of the system.
    const int port = firstPort > 0 ? firstPort : free_port();
    QStringList args{"--no-gui", "--home", home(), "--port", QString::number(port)};
    args += extraArgs;
    m_process.start(binary(), args);
    QDeadlineTimer deadline(15000);
    // Matches text such as "(port 40123)" and captures 40123. The whole collected output is
    // searched on each pass, so a line split across two reads is still found. If 15 s pass or the
    // process ends first, m_port stays 0 and started() is false.
    static const QRegularExpression portLine(R"(\(port (\d+)\))");
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        m_output += m_process.readAllStandardOutput();
        const auto m = portLine.match(QString::fromUtf8(m_output));
        if (m.hasMatch()) {
            m_port = m.captured(1).toInt();
            break;
        }
    }
}

KorvaneProcess::~KorvaneProcess()
{
    // Sends SIGTERM first and SIGKILL only if the program is still running after 5 s. The last
    // wait collects the ended process.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QByteArray KorvaneProcess::output()
{
    // The program flushes its log every quarter second; collect what came.
    QDeadlineTimer deadline(1000);
    // Reads until 300 ms pass with no data or 1 s passes in all, then takes any bytes still
    // pending.
    while (!deadline.hasExpired() && m_process.waitForReadyRead(300))
        m_output += m_process.readAllStandardOutput();
    m_output += m_process.readAllStandardOutput();
    return m_output;
}

// Searching from `from` lets a caller ignore output that came before its own action, by passing
// output_size() taken beforehand.
bool KorvaneProcess::wait_for_output(const QByteArray& text, int timeoutMs, qsizetype from)
{
    QDeadlineTimer deadline(timeoutMs);
    m_output += m_process.readAllStandardOutput();
    while (m_output.indexOf(text, from) < 0 && !deadline.hasExpired()) {
        // Each wait is clamped to between 1 and 100 ms, so the text is checked at least every 100
        // ms and the wait never runs past the deadline. With 40 ms left, for example, it waits at
        // most 40 ms.
        m_process.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 100)));
        m_output += m_process.readAllStandardOutput();
    }
    return m_output.indexOf(text, from) >= 0;
}

bool KorvaneProcess::stop()
{
    // Unlike the destructor, this never escalates to SIGKILL; false means the program was still
    // running after 5 s.
    if (m_process.state() == QProcess::NotRunning)
        return true;
    m_process.terminate();
    return m_process.waitForFinished(5000);
}

bool poll_until(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // The condition runs before the deadline is checked, so it is tried at least once, even
        // with a zero timeout.
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}

int connect_to(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connect blocks. On failure the socket is closed and -1 is returned.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray read_until_closed(int fd, int timeoutMs, bool* closed)
{
    QByteArray out;
    *closed = false;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        // The poll waits for the time left, but at least 1 ms. A poll result of zero or less (a
        // timeout or an error) ends the loop without setting *closed.
        if (::poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
            break;
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // A recv result of zero or less is taken as the peer closing; this is the only path that
        // sets *closed.
        if (n <= 0) {
            *closed = true;
            break;
        }
        out.append(buf, n);
    }
    return out;
}

Exchange exchange(int port, const QByteArray& request, int timeoutMs, int splitAt, int pauseMs)
{
    Exchange ex;
    const int fd = connect_to(port);
    // When the connection fails, the empty Exchange comes back with closedByServer false.
    if (fd < 0)
        return ex;
    // With splitAt 10 and a 100-byte request, bytes 0 to 9 go first, then bytes 10 to 99 follow
    // after pauseMs. A negative splitAt sends everything at once. MSG_NOSIGNAL keeps a send to a
    // closed peer from raising SIGPIPE in the test.
    const QByteArray first = splitAt < 0 ? request : request.left(splitAt);
    ::send(fd, first.constData(), size_t(first.size()), MSG_NOSIGNAL);
    if (splitAt >= 0) {
        QThread::msleep(pauseMs);
        const QByteArray rest = request.mid(splitAt);
        ::send(fd, rest.constData(), size_t(rest.size()), MSG_NOSIGNAL);
    }
    ex.reply = read_until_closed(fd, timeoutMs, &ex.closedByServer);
    ::close(fd);
    return ex;
}

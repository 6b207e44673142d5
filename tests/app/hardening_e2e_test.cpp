// What a LAN visitor (or an unlucky user) can do to the real program over
// real sockets: run it out of descriptors, flood it, read or fill the home
// folder, slip markup into its pages, start programs in a loop.
#include "korvane_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <vector>

namespace {

// Creates any missing parent folders of `path` first, so a path such as ".../YourWebSite/Menu
// 2/form.html" can be written in one call. In a void helper, a failed ASSERT_TRUE only returns
// from this function and marks the test failed; the test itself keeps running.
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray get(const QByteArray& path, const QByteArray& headers = "Host: 127.0.0.1\r\n")
{
    return "GET " + path + " HTTP/1.0\r\n" + headers + "\r\n";
}

QByteArray post(const QByteArray& path, const QByteArray& body = "a=b")
{
    // Content-Length always matches the body, so the default "a=b" announces 3 bytes. The POST
    // test expects the reply to echo it back as "a : b".
    return "POST " + path + " HTTP/1.0\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The real program, possibly run through a wrapper (prlimit, setpriv), with
// its standard output in a file so that a flood of log lines never waits for
// this test to read them.
class Launched {
public:
    // Runs the program headless with a home inside its own temporary folder; with `withPort` false
    // the program picks its port itself. A wrapper goes first, followed by "--" and the binary, so
    // prlimit gets "--nofile=64:64 -- <binary> --no-gui ...". The constructor then polls the
    // output file every 20 ms, for up to 15 s, until a "(port N)" line appears.
    Launched(const QStringList& wrapper, const QStringList& args, bool withPort = true)
    {
        QDir().mkpath(home());
        m_process.setProcessEnvironment(isolated_environment(m_dir.path()));
        m_process.setStandardOutputFile(m_dir.filePath("stdout.txt"));
        QStringList all{"--no-gui", "--home", home()};
        if (withPort)
            all += {"--port", QString::number(KorvaneProcess::free_port())};
        all += args;
        if (wrapper.isEmpty()) {
            m_process.start(KorvaneProcess::binary(), all);
        } else {
            m_process.start(wrapper.first(), wrapper.mid(1) + QStringList{"--", KorvaneProcess::binary()} + all);
        }
        static const QRegularExpression portLine(R"(\(port (\d+)\))");
        QDeadlineTimer deadline(15000);
        // Stops early if the process has exited, leaving m_port at 0 so started() reports false.
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            const auto m = portLine.match(QString::fromUtf8(output()));
            if (m.hasMatch()) {
                m_port = m.captured(1).toInt();
                break;
            }
            QThread::msleep(20);
        }
    }
    // Stops a still-running program before the members are destroyed; m_process goes before m_dir
    // because members are destroyed in reverse order.
    ~Launched()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // A port counts as found only after the program has printed it, so a launch that timed out or
    // died is reported here.
    bool started() const { return m_port > 0; }
    int port() const { return m_port; }
    QString home() const { return m_dir.path() + "/home"; }
    QString root() const { return home() + "/YourWebSite"; }
    QString base() const { return m_dir.path(); }
    pid_t pid() const { return pid_t(m_process.processId()); }
    QProcess& process() { return m_process; }
    // Rereads the whole file on every call, so the text grows as the program logs. It returns
    // empty until the file can be opened.
    QByteArray output() const
    {
        QFile f(m_dir.filePath("stdout.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Reads from the pipe, so each call returns only what has arrived since the previous call.
    QByteArray errors() { return m_process.readAllStandardError(); }

    // Clock ticks of processor time used so far.
    long cpuTicks() const
    {
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid()));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray stat = f.readAll();
        // The command name in parentheses may contain spaces, so splitting starts two bytes after
        // the last ')', skipping ") ". That makes fields[0] the state (field 3), and fields[11]
        // and fields[12] the user and system times (fields 14 and 15).
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 12 ? fields[11].toLong() + fields[12].toLong() : -1;
    }
    // Resident memory in KiB.
    long rssKiB() const
    {
        QFile f(QStringLiteral("/proc/%1/status").arg(pid()));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLong();
        return -1;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

// Processor time used over `ms` of wall time, in percent of one core.
double cpu_percent(const Launched& k, int ms)
{
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const long before = k.cpuTicks();
    QThread::msleep(ms);
    // With 100 ticks per second and 30 ticks used over 1000 ms, this gives 100 * 30 / 100 * 1000 /
    // 1000 = 30 percent of one core.
    return 100.0 * double(k.cpuTicks() - before) / double(ticksPerSecond) * 1000.0 / ms;
}

// Asks for a small file until it comes or the time is up; the time taken,
// or -1.
qint64 time_to_answer(int port, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        // Each try may take up to 300 ms, then waits 10 ms before the next. A reply counts only if
        // it ends in "probe", so the test must have written probe.txt into the served tree first.
        if (exchange(port, get("/probe.txt"), 300).reply.endsWith("probe"))
            return t.elapsed();
        QThread::msleep(10);
    }
    return -1;
}

std::vector<int> open_idle(int port, int n)
{
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
        const int fd = connect_to(port);
        // Failed connections are left out, so the result may hold fewer than `n`; callers that
        // care check its size.
        if (fd >= 0)
            fds.push_back(fd);
    }
    return fds;
}

void close_all(std::vector<int>& fds)
{
    for (int fd : fds)
        ::close(fd);
    // Clearing lets the same vector be filled again and keeps a later close_all from closing
    // reused descriptor numbers.
    fds.clear();
}

// True when the server has closed `fd` (without waiting for it).
bool closed_by_server(int fd, int waitMs = 1)
{
    bool closed = false;
    // With the default wait of 1 ms, only a close that has already reached this end is noticed.
    read_until_closed(fd, waitMs, &closed);
    return closed;
}

void raise_descriptor_limit()
{
    // Lifts this test process's soft limit to its hard limit, so the hundreds of client sockets
    // the tests open do not fail here. The program's own limit is set separately through prlimit.
    // Return values are ignored.
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
}

bool end_with_sigterm(Launched& k)
{
    ::kill(k.pid(), SIGTERM);
    // True only if the program exits on its own, normally and with code 0, within 5 s of SIGTERM.
    return k.process().waitForFinished(5000) && k.process().exitStatus() == QProcess::NormalExit
        && k.process().exitCode() == 0;
}

} // namespace

TEST(Hardening, OutOfDescriptorsNeitherSpinsNorSticks)
{
    raise_descriptor_limit();
    // prlimit sets both the soft and the hard limit of the program to 64 descriptors, far below
    // the 300 connections opened next.
    Launched k({"prlimit", "--nofile=64:64"}, {"--camera", "none"});
    ASSERT_TRUE(k.started()) << k.output().toStdString() << k.errors().toStdString();
    write(k.root() + "/probe.txt", "probe");
    ASSERT_GE(time_to_answer(k.port(), 2000), 0);

    // Far more idle connections than the program has descriptors.
    std::vector<int> flood = open_idle(k.port(), 300);
    ASSERT_EQ(flood.size(), 300u);
    // Gives the program time to react to the flood before its processor use is measured.
    QThread::msleep(300);
    EXPECT_LT(cpu_percent(k, 1000), 30.0) << "busy while out of descriptors";
    // A visitor is still answered during the flood: idle connections make
    // room for it.
    EXPECT_GE(time_to_answer(k.port(), 2000), 0);

    // The flood goes away: answers come again at once.
    close_all(flood);
    const qint64 recovery = time_to_answer(k.port(), 3000);
    EXPECT_GE(recovery, 0);
    // Up to 3 s is allowed for the probe, but the answer must come within 1 s for this to pass.
    EXPECT_LT(recovery, 1000);
    std::printf("answered again %lld ms after the flood closed\n", static_cast<long long>(recovery));
    EXPECT_LT(cpu_percent(k, 1000), 10.0) << "busy while idle";
    EXPECT_TRUE(k.output().contains("out of file descriptors"));

    // Descriptors held by answers in progress, not by idle connections:
    // requests for a large file that nobody reads.
    write(k.root() + "/big.bin", QByteArray(8 * 1024 * 1024, 'b'));
    std::vector<int> readers;
    // Sixty stalled answers plus 100 idle connections exceed the program's 64 descriptors, so
    // requests hold the descriptors this time rather than idle sockets.
    for (int i = 0; i < 60; ++i) {
        const int fd = connect_to(k.port());
        if (fd < 0)
            continue;
        const QByteArray r = get("/big.bin");
        ::send(fd, r.constData(), size_t(r.size()), MSG_NOSIGNAL);
        readers.push_back(fd);
    }
    std::vector<int> more = open_idle(k.port(), 100);
    QThread::msleep(300);
    EXPECT_LT(cpu_percent(k, 1000), 30.0) << "busy with every descriptor in use";
    close_all(readers);
    close_all(more);
    const qint64 again = time_to_answer(k.port(), 3000);
    EXPECT_GE(again, 0);
    EXPECT_LT(again, 1000);

    EXPECT_TRUE(end_with_sigterm(k));
}

// Sockets the process `pid` holds open.
int open_sockets(pid_t pid)
{
    int n = 0;
    const QString dir = QStringLiteral("/proc/%1/fd/").arg(pid);
    for (const QString& name : QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64];
        // readlink does not add a terminator, so the length is passed on with the bytes, and one
        // byte of the buffer is kept spare. Targets look like "socket:[12345]"; files, pipes and
        // other entries are not counted.
        const ssize_t len = ::readlink(QFile::encodeName(dir + name).constData(), target, sizeof target - 1);
        n += len > 0 && QByteArrayView(target, len).startsWith("socket:") ? 1 : 0;
    }
    return n;
}

// Answered visitors that keep their end open hold a half-closed descriptor
// each for a moment: never so many that the next visitor waits.
TEST(Hardening, AnsweredVisitorsWhoNeverCloseDoNotUseUpDescriptors)
{
    raise_descriptor_limit();
    Launched k({"prlimit", "--nofile=64:64"}, {"--camera", "none"});
    ASSERT_TRUE(k.started()) << k.output().toStdString() << k.errors().toStdString();
    write(k.root() + "/probe.txt", "probe");
    ASSERT_GE(time_to_answer(k.port(), 2000), 0);
    // Lets descriptors from the probe settle, so the baseline count is stable.
    QThread::msleep(200);
    const int socketsBefore = open_sockets(k.pid());

    std::vector<int> stayers;
    int answered = 0;
    // Each connection sends its request, waits up to 2 s for the reply and the close, then stays
    // open on this side. The 120 connections outnumber the program's 64 descriptors.
    for (int i = 0; i < 120; ++i) {
        const int fd = connect_to(k.port());
        if (fd < 0)
            continue;
        stayers.push_back(fd);
        const QByteArray r = get("/probe.txt");
        ::send(fd, r.constData(), size_t(r.size()), MSG_NOSIGNAL);
        bool closed = false;
        answered += read_until_closed(fd, 2000, &closed).endsWith("probe") ? 1 : 0;
    }
    // Each was answered in turn, although more of them stay open than the
    // program has descriptors.
    EXPECT_EQ(answered, 120);
    // At most a quarter of the 64 descriptors wait half-closed.
    EXPECT_LE(open_sockets(k.pid()) - socketsBefore, 16);
    const qint64 next = time_to_answer(k.port(), 2000);
    EXPECT_GE(next, 0);
    EXPECT_LT(next, 1000);
    close_all(stayers);
    EXPECT_TRUE(end_with_sigterm(k));
}

TEST(Hardening, PastTheCapTheOldestIdleConnectionGoesFirst)
{
    // No wrapper here; the cap comes from --max-connections 20, so the 30 connections below
    // overshoot it by ten.
    Launched k({}, {"--camera", "none", "--max-connections", "20"});
    ASSERT_TRUE(k.started()) << k.output().toStdString() << k.errors().toStdString();
    write(k.root() + "/probe.txt", "probe");
    std::vector<int> fds;
    for (int i = 0; i < 30; ++i) {
        const int fd = connect_to(k.port());
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        QThread::msleep(5); // accepted in this order
    }
    // The ten oldest are dropped, the twenty newest stay.
    QDeadlineTimer deadline(5000);
    int dropped = 0;
    // Rechecks all ten oldest connections on every pass, every 20 ms, until all are closed or 5 s
    // have passed.
    while (!deadline.hasExpired()) {
        dropped = 0;
        for (int i = 0; i < 10; ++i)
            dropped += closed_by_server(fds[i]) ? 1 : 0;
        if (dropped == 10)
            break;
        QThread::msleep(20);
    }
    EXPECT_EQ(dropped, 10);
    // Each of the twenty newest gets 10 ms to show a close; none may be closed.
    for (int i = 10; i < 30; ++i)
        EXPECT_FALSE(closed_by_server(fds[i], 10)) << i;
    // A visitor with a request still gets in: the oldest idle one makes room.
    EXPECT_GE(time_to_answer(k.port(), 2000), 0);
    // The probe made a twenty-first connection, so fds[10], now the oldest idle one, is expected
    // to go.
    EXPECT_TRUE(closed_by_server(fds[10], 2000));
    close_all(fds);
    const QByteArray log = k.output();
    EXPECT_TRUE(log.contains("dropped: too many connections")) << log.right(600).toStdString();
    EXPECT_TRUE(QRegularExpression(R"(closed : .* from 127\.0\.0\.1:\d+ \(dropped)").match(QString::fromUtf8(log)).hasMatch());
}

TEST(Hardening, LiveImageNamesReachNothingElseOfTheHomeFolder)
{
    // "--camera test" supplies frames, so the live image file is really written into the home
    // folder.
    Launched k({}, {"--camera", "test"});
    ASSERT_TRUE(k.started()) << k.output().toStdString() << k.errors().toStdString();
    write(k.home() + "/secret.txt", "SECRET");
    write(k.home() + "/notes/secret.txt", "SECRET");
    // Wait for the first real frame, so that a request does write a file.
    QDeadlineTimer deadline(15000);
    // Keeps requesting the live image every 100 ms, for up to 15 s, until the file appears in the
    // home folder.
    while (!QFile::exists(k.home() + "/qelta.jpg") && !deadline.hasExpired()) {
        exchange(k.port(), get("/qelta.jpg"), 3000);
        QThread::msleep(100);
    }
    ASSERT_TRUE(QFile::exists(k.home() + "/qelta.jpg"));
    // Hidden entries are included, so that any new dot-file written later is caught as well.
    const QStringList before = QDir(k.home()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    // Each path puts an image name in the query or path to try to reach the secret files: by case,
    // through an escaped folder name, as a parameter value, or with the other live names. No reply
    // may contain their text.
    for (const char* path : {"/secret.txt?qelta.jpg", "/SECRET.TXT?QELTA.JPG", "/menu%201/secret.txt?qelta.jpg",
                             "/notes/secret.txt?x=qelta.jpg", "/secret.txt?smallqelta.jpg",
                             "/secret.txt?javacam.class"}) {
        const QByteArray r = exchange(k.port(), get(path), 5000).reply;
        EXPECT_FALSE(r.contains("SECRET")) << path;
    }
    // The first form is still answered as an image, so the name after "?" chooses the live image
    // rather than the file before it.
    EXPECT_TRUE(exchange(k.port(), get("/secret.txt?qelta.jpg"), 5000).reply.contains("Content-Type: image/jpeg\r\n"));

    // Invented names write nothing new.
    for (int i = 0; i < 40; ++i) {
        exchange(k.port(), get("/invented" + QByteArray::number(i) + "qelta.jpg"), 5000);
        exchange(k.port(), get("/x" + QByteArray::number(i) + "smallqelta.jpg?1"), 5000);
    }
    // After those requests, only the entries present before and the two live image names may
    // exist.
    std::set<QString> allowed(before.begin(), before.end());
    allowed.insert("qelta.jpg");
    allowed.insert("smallqelta.jpg");
    for (const QString& name : QDir(k.home()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        EXPECT_TRUE(allowed.count(name)) << name.toStdString();
}

TEST(Hardening, PostTargetsStayInTheServedTree)
{
    Launched k({}, {"--camera", "none"});
    ASSERT_TRUE(k.started()) << k.output().toStdString() << k.errors().toStdString();
    write(k.home() + "/secret.txt", "SECRET");
    write(k.home() + "/.bashrc", "SECRET");
    write(k.home() + "/sub/deep.txt", "SECRET");
    write(k.root() + "/Menu 2/form.html", "<form>f</form>");
    // The seven targets lie outside the served tree: directly, through "..", through
    // percent-encoded "..", through the tree's own name, or by case. Each reply must only echo the
    // form fields.
    for (const char* path : {"/secret.txt", "/.bashrc", "/sub/deep.txt", "/../secret.txt", "/%2e%2e/secret.txt",
                             "/yourwebsite/../secret.txt", "/SECRET.TXT"}) {
        const QByteArray r = exchange(k.port(), post(path)).reply;
        EXPECT_FALSE(r.contains("SECRET")) << path;
        EXPECT_FALSE(r.contains("File exist")) << path;
        EXPECT_TRUE(r.endsWith("a : b<BR></BODY></HTML>")) << path;
    }
    // A file of the served tree is still sent first, named either way.
    for (const char* path : {"/menu%202/form.html", "/YourWebSite/Menu%202/form.html"}) {
        const QByteArray r = exchange(k.port(), post(path)).reply;
        EXPECT_TRUE(r.contains("<form>f</form>HTTP/1.0 200 OK")) << path;
        EXPECT_TRUE(r.endsWith("<p>POST<br>File exist<br>a : b<BR></BODY></HTML>")) << path;
    }
}

TEST(Hardening, HostHeaderNeverLeaksIntoPagesOrLaterRequests)
{
    Launched k({}, {"--camera", "none"});
    ASSERT_TRUE(k.started()) << k.output().toStdString() << k.errors().toStdString();
    write(k.root() + "/Menu 2/notes.txt", "n");
    write(k.root() + "/Menu 2/it's/a.txt", "a");
    // The address links should carry when no usable Host arrives: the loopback address with the
    // program's port.
    const QByteArray own = "http://127.0.0.1:" + QByteArray::number(k.port());

    // A well-formed Host serves its own request only.
    QByteArray page = exchange(k.port(), get("/menu%202/", "Host: cam.example:801\r\n")).reply;
    EXPECT_TRUE(page.contains("HREF='http://cam.example:801/menu 2/notes.txt'")) << page.toStdString();
    // No headers at all: the previous request's Host must not carry over to this page.
    page = exchange(k.port(), get("/menu%202/", "")).reply;
    EXPECT_FALSE(page.contains("cam.example"));
    EXPECT_TRUE(page.contains("HREF='" + own + "/menu 2/notes.txt'")) << page.toStdString();

    // Each row sends a header that must not shape the links. The `never` text must be absent from
    // the page, while the links fall back to the program's own address.
    const struct { const char* what; QByteArray headers; QByteArray never; } rows[] = {
        {"another header's name", "X-Forwarded-Host: forwarded.example\r\n", "forwarded.example"},
        {"markup", "Host: <script>alert(1)</script>\r\n", "<script>"},
        {"attribute break-out", "Host: a' onmouseover='alert(1)\r\n", "onmouseover"},
        {"inside another value", "User-Agent: x host: ua.example\r\n", "ua.example"},
    };
    for (const auto& r : rows) {
        page = exchange(k.port(), get("/menu%202/", r.headers)).reply;
        EXPECT_FALSE(page.contains(r.never)) << r.what;
        EXPECT_TRUE(page.contains("HREF='" + own + "/menu 2/notes.txt'")) << r.what;
    }
    // The folder's own names are escaped in the links too.
    page = exchange(k.port(), get("/menu%202/")).reply;
    EXPECT_TRUE(page.contains("HREF='http://127.0.0.1/menu 2/it&#39;s' target='_self'>it&#39;s")) << page.toStdString();
}

TEST(Hardening, OneUploadProgramAtATime)
{
    Launched k({}, {"--camera", "none"});
    ASSERT_TRUE(k.started()) << k.output().toStdString() << k.errors().toStdString();
    const QString count = k.base() + "/starts.txt";
    // The script appends "start", sleeps 1 s, then appends "end". Its log lives in the temporary
    // folder outside home, so reading it cannot disturb the program's files.
    write(k.home() + "/cgi4upld",
          ("#!/bin/sh\necho start >> '" + count + "'\nsleep 1\necho end >> '" + count + "'\n").toUtf8());
    // Sets the owner's execute bit so the script can be run directly.
    QFile(k.home() + "/cgi4upld").setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    write(k.root() + "/run.exe", "x");
    const auto starts = [&] {
        QFile f(count);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count("start") : 0;
    };
    const auto ends = [&] {
        QFile f(count);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count("end") : 0;
    };
    // All thirty requests arrive while the first run is still sleeping, and every reply is
    // expected to be empty.
    for (int i = 0; i < 30; ++i) {
        const Exchange ex = exchange(k.port(), get("/run.exe"));
        EXPECT_TRUE(ex.reply.isEmpty());
    }
    QDeadlineTimer deadline(10000);
    while (ends() < 1 && !deadline.hasExpired())
        QThread::msleep(20);
    // Exactly one start and one end: the other twenty-nine requests did not start a second copy.
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(ends(), 1);
    EXPECT_TRUE(k.output().contains("the upload program is still running"));
    // Once it has ended, a request starts it again.
    deadline.setRemainingTime(5000);
    while (starts() < 2 && !deadline.hasExpired()) {
        exchange(k.port(), get("/run.exe"));
        QThread::msleep(50);
    }
    EXPECT_EQ(starts(), 2);
}

TEST(Hardening, UnfinishedPostBodiesGiveTheirMemoryBack)
{
    raise_descriptor_limit();
    Launched k({}, {"--camera", "none"});
    ASSERT_TRUE(k.started()) << k.output().toStdString() << k.errors().toStdString();
    write(k.root() + "/probe.txt", "probe");
    ASSERT_GE(time_to_answer(k.port(), 2000), 0);
    const long before = k.rssKiB();
    // Just under the receive limit, and 900 bytes of the body never come.
    const QByteArray head = "POST /form HTTP/1.0\r\nContent-Length: 99900\r\n\r\n";
    const QByteArray body(99000, 'x');
    long worstDuring = 0;
    long worstAfter = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<int> fds;
        // Three rounds of 1500 connections each. Connections that fail are skipped rather than
        // failing the test.
        for (int i = 0; i < 1500; ++i) {
            const int fd = connect_to(k.port());
            if (fd < 0)
                continue;
            ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
            ::send(fd, body.constData(), size_t(body.size()), MSG_NOSIGNAL);
            fds.push_back(fd);
        }
        QThread::msleep(300);
        const long during = k.rssKiB();
        EXPECT_FALSE(k.output().contains("request too large"));
        worstDuring = std::max(worstDuring, during);
        close_all(fds);
        // The memory comes back within a couple of seconds.
        long after = k.rssKiB();
        QDeadlineTimer deadline(5000);
        // Waits up to 5 s, checking every 100 ms, for resident memory to fall back within 16 MiB
        // (16 * 1024 KiB) of the baseline.
        while (after > before + 16 * 1024 && !deadline.hasExpired()) {
            QThread::msleep(100);
            after = k.rssKiB();
        }
        worstAfter = std::max(worstAfter, after);
        std::printf("round %d: RSS before %ld KiB, during %ld KiB, after %ld KiB\n", round + 1, before, during, after);
    }
    // 512 connections at most, each holding at most what it announced.
    EXPECT_LT(worstDuring - before, 80 * 1024);
    EXPECT_LT(worstAfter - before, 16 * 1024);
    EXPECT_GE(time_to_answer(k.port(), 2000), 0);
}

TEST(Hardening, AnOrdinaryUserGetsAPortAbove8000)
{
    QFile start("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    // If ports up to 819 need no privileges, ports 801 to 819 could be bound and the fallback
    // would never happen. If the file cannot be read, the test goes on.
    if (start.open(QIODevice::ReadOnly) && start.readAll().trimmed().toInt() <= 819)
        GTEST_SKIP() << "low ports need no privileges here";
    // As root, drop the one capability that binds low ports.
    const QStringList wrapper = ::geteuid() == 0
        ? QStringList{"setpriv", "--inh-caps=-all", "--bounding-set=-net_bind_service"}
        : QStringList{};
    // With withPort false, the program chooses its port and has to fall back by itself.
    Launched k(wrapper, {"--camera", "none"}, false);
    ASSERT_TRUE(k.started()) << k.output().toStdString() << k.errors().toStdString();
    EXPECT_GE(k.port(), 8001);
    EXPECT_LE(k.port(), 8019);
    write(k.root() + "/probe.txt", "probe");
    EXPECT_GE(time_to_answer(k.port(), 2000), 0);
    QDeadlineTimer deadline(3000);
    // The fallback message may be logged after the port line, so this waits up to 3 s for it.
    while (!k.output().contains("listening on port") && !deadline.hasExpired())
        QThread::msleep(50);
    EXPECT_TRUE(k.output().contains("Ports 801 to 819: Permission denied; listening on port "
                                    + QByteArray::number(k.port()) + " instead"))
        << k.output().toStdString();
}

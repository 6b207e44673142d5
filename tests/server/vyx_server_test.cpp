// The server in this process over real sockets on 127.0.0.1, with a site
// page hook that answers later, as a page converted off the event thread does.
#include "server/vyx_server.h"

#include "loopback.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

using namespace korvane;
using namespace korvane::server;
using korvane::server::test::connect_to;
using korvane::server::test::free_port;
using korvane::server::test::read_while_serving;
using korvane::server::test::send_all;

namespace {

void serve_for(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

QByteArray get(const char* path)
{
    return QByteArray("GET ") + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
}

QByteArray body_of(const QByteArray& reply)
{
    return reply.mid(reply.indexOf("\r\n\r\n") + 4);
}

struct LatePages : ::testing::Test {
    QTemporaryDir tmp;
    core::Settings settings{tmp.filePath("settings.conf")};
    // The hook keeps the callbacks; each test decides when they are called.
    std::vector<ServerHooks::PageDone> waiting;
    int answerAfterMs = -1; // < 0: the test calls them itself
    QByteArray page = "<HTML>late page</HTML>";
    std::unique_ptr<Vyx_Server> server;
    QString log;

    void SetUp() override
    {
        settings.setBool("TypeSite", true);
        ServerHooks hooks;
        hooks.sitePage = [this](const QString&, ServerHooks::PageDone done) {
            if (answerAfterMs >= 0) {
                QTimer::singleShot(answerAfterMs, [done, p = page] { done(p); });
                return;
            }
            waiting.push_back(std::move(done));
        };
        Vyx_Server::Options o;
        o.home = tmp.path();
        o.firstPort = free_port();
        o.address = QHostAddress::LocalHost;
        o.idleLimitMs = 5000;
        o.pageLimitMs = 300;
        server = std::make_unique<Vyx_Server>(settings, hooks, o);
        QObject::connect(server.get(), &Vyx_Server::logAppended, [this](const QString& t) { log += t; });
        ASSERT_TRUE(server->btn_server_Click()) << server->lastError().toStdString();
        write_test_file(tmp.path() + "/YourWebSite/Menu 1/notes.txt", "twelve bytes");
    }
    int port() const { return server->PortServeur(); }
};

} // namespace

TEST_F(LatePages, APageThatComesLaterIsSent)
{
    answerAfterMs = 300;
    const int fd = connect_to(port());
    ASSERT_GE(fd, 0);
    send_all(fd, get("/menu%201/"));
    bool closed = false;
    const QByteArray reply = read_while_serving(fd, 5000, &closed);
    ::close(fd);
    EXPECT_TRUE(closed);
    EXPECT_EQ(body_of(reply), page) << reply.toStdString();
    EXPECT_TRUE(reply.startsWith("HTTP/1.0 200 OK\r\n"));
}

TEST_F(LatePages, APeerThatHalfClosesStillGetsItsPage)
{
    answerAfterMs = 200;
    const int fd = connect_to(port());
    ASSERT_GE(fd, 0);
    send_all(fd, get("/menu%201/"));
    ::shutdown(fd, SHUT_WR);
    bool closed = false;
    EXPECT_EQ(body_of(read_while_serving(fd, 5000, &closed)), page);
    ::close(fd);
}

TEST_F(LatePages, APageThatNeverComesIsNotWaitedForEver)
{
    const int fd = connect_to(port());
    ASSERT_GE(fd, 0);
    send_all(fd, get("/menu%201/"));
    bool closed = false;
    EXPECT_TRUE(read_while_serving(fd, 4000, &closed).isEmpty());
    EXPECT_TRUE(closed);
    ::close(fd);
    EXPECT_TRUE(log.contains("the page did not come in time")) << log.toStdString();
    EXPECT_EQ(server->openConnections(), 0);
}

TEST_F(LatePages, APageForAClosedConnectionIsDroppedNotSentToTheNextOne)
{
    // The first connection asks for a page and is closed by the page limit.
    const int first = connect_to(port());
    ASSERT_GE(first, 0);
    send_all(first, get("/menu%201/"));
    bool closed = false;
    read_while_serving(first, 4000, &closed);
    ASSERT_TRUE(closed);
    ::close(first);
    ASSERT_EQ(waiting.size(), 1u);

    // A new connection, most likely on the same descriptor in the server,
    // is open when the late page finally comes: it must not receive it.
    const int second = connect_to(port());
    ASSERT_GE(second, 0);
    serve_for(100);
    ASSERT_EQ(server->openConnections(), 1);
    waiting[0](QByteArray("<HTML>stale</HTML>"));
    send_all(second, get("/menu%201/notes.txt"));
    const QByteArray reply = read_while_serving(second, 4000, &closed);
    ::close(second);
    EXPECT_FALSE(reply.contains("stale"));
    EXPECT_TRUE(reply.endsWith("\r\n\r\ntwelve bytes")) << reply.toStdString();
}

TEST_F(LatePages, APageAfterTheServerIsGoneIsDropped)
{
    const int fd = connect_to(port());
    ASSERT_GE(fd, 0);
    send_all(fd, get("/menu%201/"));
    QDeadlineTimer deadline(3000);
    while (waiting.empty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(waiting.size(), 1u);
    server.reset();
    waiting[0](page); // nothing to send it to, and nothing breaks
    bool closed = false;
    EXPECT_TRUE(read_while_serving(fd, 1000, &closed).isEmpty());
    EXPECT_TRUE(closed);
    ::close(fd);
}

TEST_F(LatePages, LogLinesNameThePeer)
{
    answerAfterMs = 0;
    const int fd = connect_to(port());
    ASSERT_GE(fd, 0);
    send_all(fd, get("/menu%201/notes.txt"));
    bool closed = false;
    read_while_serving(fd, 4000, &closed);
    ::close(fd);
    EXPECT_TRUE(log.contains(QRegularExpression(R"(\d+openned : .* from 127\.0\.0\.1:\d+)"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QRegularExpression(R"(\d+closed : .* from 127\.0\.0\.1:\d+)"))) << log.toStdString();
}

namespace {

// A server with a small cap on open connections and a file to ask for.
struct Busy : ::testing::Test {
    QTemporaryDir tmp;
    core::Settings settings{tmp.filePath("settings.conf")};
    std::unique_ptr<Vyx_Server> server;
    QString log;
    std::vector<int> fds;

    void start(int maxConnections)
    {
        Vyx_Server::Options o;
        o.home = tmp.path();
        o.firstPort = free_port();
        o.address = QHostAddress::LocalHost;
        o.maxConnections = maxConnections;
        server = std::make_unique<Vyx_Server>(settings, ServerHooks{}, o);
        QObject::connect(server.get(), &Vyx_Server::logAppended, [this](const QString& t) { log += t; });
        ASSERT_TRUE(server->btn_server_Click()) << server->lastError().toStdString();
        write_test_file(tmp.path() + "/YourWebSite/probe.txt", "probe");
    }
    void TearDown() override
    {
        for (const int fd : fds)
            ::close(fd);
    }
    int open()
    {
        const int fd = connect_to(server->PortServeur());
        if (fd >= 0)
            fds.push_back(fd);
        return fd;
    }
};

// True once the whole answer to the probe is in (the server has closed).
bool answered(int fd, QByteArray* got)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            got->append(buf, n);
            continue;
        }
        return n == 0 && got->endsWith("\r\n\r\nprobe");
    }
}

} // namespace

// More clients than the cap, each connecting first and sending its request a
// moment later (as a load generator with many connections does): nobody is
// dropped for the next newcomer while its request is on its way.
TEST_F(Busy, ClientsPastTheCapWhoseRequestsComeAMomentLaterAreAllAnswered)
{
    start(8);
    for (int i = 0; i < 14; ++i)
        ASSERT_GE(open(), 0);
    serve_for(100); // all accepted, none has sent anything yet
    for (const int fd : fds)
        send_all(fd, get("/probe.txt"));
    std::vector<QByteArray> got(fds.size());
    std::size_t done = 0;
    QDeadlineTimer deadline(5000);
    while (done < fds.size() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        done = 0;
        for (std::size_t i = 0; i < fds.size(); ++i)
            done += answered(fds[i], &got[i]) ? 1 : 0;
    }
    EXPECT_EQ(done, fds.size()) << log.right(1500).toStdString();
    EXPECT_FALSE(log.contains("dropped")) << log.right(1500).toStdString();
}

// The moment is given only to connections that hold nothing: past twice the
// cap, and once the newcomers have begun to send, the oldest go as before.
TEST_F(Busy, PastTheCapNewcomersThatSendPartOfARequestDoNotStay)
{
    start(4);
    for (int i = 0; i < 12; ++i) {
        ASSERT_GE(open(), 0);
        serve_for(10);
    }
    // Twice the cap at most while nobody has sent anything.
    EXPECT_LE(server->openConnections(), 8);
    const QByteArray part = "GET /probe.txt HTTP/1.0\r\n"; // never finished
    for (const int fd : fds) // some were dropped already: their sends may fail
        ::send(fd, part.constData(), size_t(part.size()), MSG_NOSIGNAL);
    QDeadlineTimer deadline(3000);
    while (server->openConnections() > 4 && !deadline.hasExpired())
        serve_for(20);
    EXPECT_EQ(server->openConnections(), 4);
    EXPECT_TRUE(log.contains("dropped: too many connections"));
}

// A connection old enough to be dropped for the cap may be the very one
// that just began to send: it is dropped once, and the young ones past the
// cap keep their place and are served.
TEST_F(Busy, AnOldConnectionDroppedAsItBeginsToSendIsDroppedOnce)
{
    start(2);
    const int old = open();
    ASSERT_GE(old, 0);
    serve_for(500);
    // Three young ones while the first is still young too: four open, past
    // the cap of two but within twice it.
    for (int i = 0; i < 3; ++i)
        ASSERT_GE(open(), 0);
    serve_for(100);
    ASSERT_EQ(server->openConnections(), 4);
    serve_for(600); // the first is over a second old now, the others are not
    const QByteArray part = "GET /probe.txt HTTP/1.0\r\n"; // never finished
    ASSERT_EQ(::send(old, part.constData(), size_t(part.size()), MSG_NOSIGNAL), part.size());
    serve_for(100);
    EXPECT_EQ(log.count("dropped: too many connections"), 1) << log.right(1500).toStdString();
    EXPECT_EQ(server->openConnections(), 3);
    std::vector<QByteArray> got(fds.size());
    for (std::size_t i = 1; i < fds.size(); ++i)
        send_all(fds[i], get("/probe.txt"));
    std::size_t done = 0;
    QDeadlineTimer deadline(5000);
    while (done < fds.size() - 1 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        done = 0;
        for (std::size_t i = 1; i < fds.size(); ++i)
            done += answered(fds[i], &got[i]) ? 1 : 0;
    }
    EXPECT_EQ(done, fds.size() - 1) << log.right(1500).toStdString();
}

// A connection accepted before its request came is answered in the next turn
// of the loop, not after every connection that queued up behind it (a client
// that reconnects at once keeps that queue full: the latency tail).
TEST_F(Busy, AConnectionWaitingForItsRequestIsNotServedAfterTheWholeQueue)
{
    start(4096);
    const int early = open();
    ASSERT_GE(early, 0);
    serve_for(100); // accepted, nothing sent yet
    // Two hundred clients queue up with their requests, then the early one
    // sends its own.
    std::vector<int> queued;
    for (int i = 0; i < 200; ++i) {
        const int fd = open();
        ASSERT_GE(fd, 0);
        send_all(fd, get("/probe.txt"));
        queued.push_back(fd);
    }
    send_all(early, get("/probe.txt"));
    QByteArray earlyGot;
    std::vector<QByteArray> got(queued.size());
    QDeadlineTimer deadline(5000);
    while (!answered(early, &earlyGot) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    ASSERT_TRUE(earlyGot.endsWith("probe")) << earlyGot.toStdString();
    int before = 0;
    for (std::size_t i = 0; i < queued.size(); ++i)
        before += answered(queued[i], &got[i]) ? 1 : 0;
    EXPECT_LT(before, 100) << "answered ahead of the connection that was there first";
}

// An answered connection that was the only one open is half-closed: the
// peer reads the whole answer and its end, and the descriptor goes once the
// peer closes, or a moment later if it never does. With others open, it is
// closed at once.
TEST_F(Busy, AnsweredConnectionsCloseWithTheirPeerOrSoonAfter)
{
    start(16);
    const auto answer = [this](int fd) {
        send_all(fd, get("/probe.txt"));
        QByteArray got;
        QDeadlineTimer deadline(5000);
        while (!answered(fd, &got) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        return got.endsWith("probe");
    };
    const int leaves = open();
    ASSERT_GE(leaves, 0);
    ASSERT_TRUE(answer(leaves));
    const int stays = open();
    ASSERT_GE(stays, 0);
    ASSERT_TRUE(answer(stays));
    EXPECT_EQ(server->halfClosed(), 2u);

    // Another connection is open while this one is answered.
    const int waiting = open();
    const int busy = open();
    ASSERT_GE(waiting, 0);
    ASSERT_GE(busy, 0);
    serve_for(100);
    ASSERT_TRUE(answer(busy));
    EXPECT_EQ(server->halfClosed(), 2u) << "half-closed while another connection was open";

    ::close(leaves);
    fds.erase(std::find(fds.begin(), fds.end(), leaves));
    QDeadlineTimer deadline(2000);
    while (server->halfClosed() > 1 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(server->halfClosed(), 1u) << "closed with its peer";

    // The one that stays is closed for good within the watchdog's round
    // after the wait: what it sends then is refused.
    deadline.setRemainingTime(5000);
    while (server->halfClosed() > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(server->halfClosed(), 0u);
    ::send(stays, "x", 1, MSG_NOSIGNAL);
    serve_for(100);
    EXPECT_EQ(::send(stays, "y", 1, MSG_NOSIGNAL), -1);
    EXPECT_TRUE(errno == ECONNRESET || errno == EPIPE) << errno;
}

// The links of a folder page name the host the request asked for, or, when
// its Host header is missing or unusable, the address and port it came in on
// (which the server looks up only then).
TEST(FolderLinks, NameTheRequestedHostOrTheAddressTheRequestCameIn)
{
    QTemporaryDir tmp;
    core::Settings settings{tmp.filePath("settings.conf")};
    Vyx_Server::Options o;
    o.home = tmp.path();
    o.firstPort = free_port();
    o.address = QHostAddress::LocalHost;
    Vyx_Server server(settings, ServerHooks{}, o);
    ASSERT_TRUE(server.btn_server_Click()) << server.lastError().toStdString();
    write_test_file(tmp.path() + "/YourWebSite/Menu 1/notes.txt", "twelve bytes");
    const QByteArray local = "127.0.0.1:" + QByteArray::number(server.PortServeur());
    const struct { const char* what; QByteArray headers; QByteArray host; } rows[] = {
        {"no Host", "", local},
        {"a Host", "Host: cam.example:801\r\n", "cam.example:801"},
        {"Host in another case, after other headers", "User-Agent: t\r\nhOsT:cam\r\n", "cam"},
        {"markup as Host", "Host: <b>x</b>\r\n", local},
        {"a path as Host", "Host: a/b\r\n", local},
        {"empty Host", "Host: \r\n", local},
        {"another header's tail", "X-Forwarded-Host: evil.example\r\n", local},
        // Connections one after the other: nothing of one request's Host
        // stays for the next.
        {"no Host again", "", local},
    };
    for (const auto& r : rows) {
        const int fd = connect_to(server.PortServeur());
        ASSERT_GE(fd, 0);
        send_all(fd, "GET /menu%201/ HTTP/1.0\r\n" + r.headers + "\r\n");
        bool closed = false;
        const QByteArray reply = read_while_serving(fd, 5000, &closed);
        ::close(fd);
        EXPECT_TRUE(reply.startsWith("HTTP/1.0 200 OK\r\n")) << r.what;
        const QByteArray body = body_of(reply);
        EXPECT_TRUE(body.contains("<A HREF='http://" + r.host + "/menu 1/notes.txt'")) << r.what;
        EXPECT_TRUE(body.contains("<IMG src='http://" + r.host + "/menu 1/Vyx_Feuille.gif'")) << r.what;
        if (r.host != local)
            EXPECT_FALSE(body.contains("<A HREF='http://" + local)) << r.what;
    }
}

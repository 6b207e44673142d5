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

#include <memory>

using namespace korvane;
using namespace korvane::server;
using korvane::server::test::connect_to;
using korvane::server::test::free_port;

namespace {

void send_all(int fd, const QByteArray& bytes)
{
    ASSERT_EQ(::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
}

// Runs the event loop (the server lives on it) while reading `fd` until the
// server closes it or the time is up.
QByteArray read_while_serving(int fd, int timeoutMs, bool* closed)
{
    QByteArray out;
    *closed = false;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            out.append(buf, n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            *closed = true;
            break;
        }
    }
    return out;
}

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

// The HTTP front: framing, kept connections, limits and refusals. It does not
// depend on the database, so it runs on SQLite only.
#include "service_fixture.h"

#include <QElapsedTimer>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Drives a running service through raw sockets to check its HTTP handling: status codes for good
// and refused requests, kept and pipelined connections, 100-continue, HEAD, time limits, the
// connection cap and the forwarded caller address. Each test starts a fresh service through the
// fixture's start(), sometimes with extra command-line limits. It then either uses the service's
// raw() exchange or opens its own socket with open_connection and watches it with closed_within.
// The suite is instantiated for the SQLite backend only.
class HttpFront : public ServiceTest {};
INSTANTIATE_TEST_SUITE_P(Backends, HttpFront, ::testing::Values(Backend::Sqlite), backend_name);

namespace {

// Counts overlapping occurrences, since each search restarts one byte after the last hit; a needle
// that never occurs gives 0.
int count(const QByteArray& haystack, const QByteArray& needle)
{
    int n = 0;
    for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1))
        ++n;
    return n;
}

// Opens a blocking TCP connection to the loopback address on the given port; when the connect
// fails the socket is closed and -1 returned.
int open_connection(int port)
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

// Waits until the service closes `fd`; what it sent meanwhile goes to `out`.
bool closed_within(int fd, int ms, QByteArray* out = nullptr)
{
    QElapsedTimer t;
    t.start();
    // Each pass waits only for the time still left, so several reads together stay within ms.
    while (t.elapsed() < ms) {
        pollfd p{fd, POLLIN, 0};
        // A timeout or a poll error both count as not closed.
        if (::poll(&p, 1, int(ms - t.elapsed())) <= 0)
            return false;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // A recv of 0 bytes, an orderly close, and a recv error both count as closed.
        if (n <= 0)
            return true;
        if (out)
            out->append(buf, n);
    }
    // Reached when the deadline passes between two reads.
    return false;
}

} // namespace

TEST_P(HttpFront, RawRequests)
{
    DirectoryProcess& s = start();
    struct Row {
        const char* what;
        QByteArray raw;
        int status;
    };
    // Each row goes out on its own connection, and every reply must end with the service closing
    // it, even where the request did not ask for close.
    const Row rows[] = {
        {"list", "GET /asx/asx.php3 HTTP/1.1\r\nConnection: close\r\n\r\n", 200},
        {"front page", "GET / HTTP/1.0\r\n\r\n", 200},
        {"unknown path", "GET /etc/passwd HTTP/1.1\r\nConnection: close\r\n\r\n", 404},
        {"script-like path", "GET /webcam/admin.php3 HTTP/1.1\r\nConnection: close\r\n\r\n", 404},
        {"POST on a list", "POST /asx/asx.php3 HTTP/1.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 405},
        {"GET on the upload script", "GET /CDROM/webcams/upload_POST_simple.asp HTTP/1.1\r\nConnection: close\r\n\r\n", 405},
        {"other method", "DELETE /asx/asx.php3 HTTP/1.1\r\nConnection: close\r\n\r\n", 405},
        {"malformed request line", "GET /asx/asx.php3\r\n\r\n", 400},
        {"not HTTP at all", "\x16\x03\x01\x02\xfc\x03\x03\r\n\r\n", 400},
        {"two lengths", "POST /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"chunked body", "POST /CDROM/webcams/upload_POST_simple.asp HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
        {"head too large", "GET /" + QByteArray(10000, 'a') + " HTTP/1.1\r\n\r\n", 431},
        {"body too large on a list", "POST /asx/asx.php3 HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", 413},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        bool closed = false;
        // The 5000 ms bound keeps a service that never answers or never closes from hanging the
        // test.
        const HttpReply r = parse_reply(s.raw(row.raw, 5000, &closed));
        EXPECT_EQ(r.status, row.status);
        EXPECT_TRUE(closed);
        // Refusals are short texts, never internals.
        for (const char* leak : {"QSql", "sqlite", "/tmp", "Qt", "error:"})
            EXPECT_FALSE(r.body.contains(leak)) << r.body.constData();
        // The declared length must equal the bytes actually received, refusals included.
        EXPECT_EQ(r.header("Content-Length").toInt(), r.body.size());
    }
}

TEST_P(HttpFront, KeptAndPipelinedConnections)
{
    DirectoryProcess& s = start();
    bool closed = false;
    const QByteArray one = "GET /webcam/mon_adr_ip.php3 HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray last = "GET /webcam/mon_adr_ip.php3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // Three requests on one connection, with a stray empty line between the second and third that
    // the service must skip over.
    const QByteArray replies = s.raw(one + one + "\r\n" + last, 5000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(count(replies, "HTTP/1.1 200 OK"), 3) << replies.constData();
    // The body of each reply is the caller address followed by ';', here the loopback address,
    // once per request.
    EXPECT_EQ(count(replies, "\r\n\r\n127.0.0.1;"), 3);
    // Only the first two replies say keep-alive; the third answers the request that asked for
    // close.
    EXPECT_EQ(count(replies, "Connection: keep-alive"), 2);

    // HTTP/1.0 without keep-alive: one answer, then closed.
    const QByteArray old = s.raw("GET /webcam/mon_adr_ip.php3 HTTP/1.0\r\n\r\n" + one, 5000, &closed);
    // The HTTP/1.0 request without keep-alive ends the connection, so the request pipelined after
    // it gets no reply.
    EXPECT_TRUE(closed);
    EXPECT_EQ(count(old, "HTTP/1.1 200"), 1);
}

TEST_P(HttpFront, LongPipelineIsAnsweredInOrder)
{
    DirectoryProcess& s = start();
    QByteArray requests;
    // 3000 requests make a pipeline far larger than one read, so the service must keep the
    // buffered requests and answer them in turn.
    for (int i = 0; i < 3000; ++i)
        requests += "GET /webcam/mon_adr_ip.php3 HTTP/1.1\r\n\r\n";
    requests += "GET /asx/asx.php3 HTTP/1.1\r\nConnection: close\r\n\r\n";
    bool closed = false;
    const QByteArray replies = s.raw(requests, 20000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(count(replies, "\r\n\r\n127.0.0.1;"), 3000);
    // The list request was sent last, so its reply, which ends with this marker, must be the last
    // bytes received.
    EXPECT_TRUE(replies.endsWith("@@tv@@\n@@"));
}

TEST_P(HttpFront, ExpectContinue)
{
    DirectoryProcess& s = start();
    const int fd = open_connection(s.port());
    ASSERT_GE(fd, 0);
    const QByteArray head = "POST /CDROM/webcams/upload_POST_simple.asp HTTP/1.1\r\nExpect: 100-continue\r\n"
                            "Content-Length: 6\r\nConnection: close\r\n\r\n";
    ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    // The interim reply must come before any body byte has been sent.
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Assumes the interim reply arrives whole in one recv; a negative n is clamped so an empty
    // array is compared.
    EXPECT_EQ(QByteArray(buf, int(std::max<ssize_t>(n, 0))), "HTTP/1.1 100 Continue\r\n\r\n");
    ::send(fd, "x=1&y=", 6, MSG_NOSIGNAL);
    QByteArray rest;
    EXPECT_TRUE(closed_within(fd, 5000, &rest));
    // The six body bytes form no upload fields, so the upload script answers with its bad-form
    // refusal.
    EXPECT_EQ(parse_reply(rest).body, "erreur:bad form:");
    ::close(fd);

    // Too large: refused at once, without the 100.
    const HttpReply big = parse_reply(s.raw("POST /CDROM/webcams/upload_POST_simple.asp HTTP/1.1\r\nExpect: 100-continue\r\n"
                                            "Content-Length: 99999999\r\n\r\n"));
    // The announced length is over the limit, so the service answers 413 at once instead of
    // inviting the body.
    EXPECT_EQ(big.status, 413);
}

TEST_P(HttpFront, HeadHasTheLengthButNoBody)
{
    DirectoryProcess& s = start();
    bool closed = false;
    const QByteArray raw = s.raw("HEAD /webcam/mon_adr_ip.php3 HTTP/1.1\r\nConnection: close\r\n\r\n", 5000, &closed);
    const HttpReply r = parse_reply(raw);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Length"), "10");
    EXPECT_TRUE(r.body.isEmpty());
}

TEST_P(HttpFront, SlowRequestIsRefusedInTime)
{
    // With a one-second request limit, a head without its closing blank line must draw a 408 and a
    // close.
    DirectoryProcess& s = start({"--request-seconds", "1"});
    const int fd = open_connection(s.port());
    ASSERT_GE(fd, 0);
    const QByteArray part = "GET /asx/asx.php3 HTTP/1.1\r\nHost: x\r\n";
    ::send(fd, part.constData(), size_t(part.size()), MSG_NOSIGNAL);
    QByteArray answer;
    // The 6000 ms wait leaves room above the one-second limit for the service's own timer.
    EXPECT_TRUE(closed_within(fd, 6000, &answer));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 408")) << answer.constData();
    ::close(fd);
}

TEST_P(HttpFront, IdleConnectionIsClosed)
{
    // A connection that never sends a byte is closed after the idle limit without any reply.
    DirectoryProcess& s = start({"--idle-seconds", "1"});
    const int fd = open_connection(s.port());
    ASSERT_GE(fd, 0);
    QByteArray answer;
    EXPECT_TRUE(closed_within(fd, 6000, &answer));
    EXPECT_TRUE(answer.isEmpty());
    ::close(fd);
}

TEST_P(HttpFront, ConnectionLimit)
{
    // With at most two connections, a third one is closed by the service.
    DirectoryProcess& s = start({"--max-connections", "2"});
    const int a = open_connection(s.port());
    const int b = open_connection(s.port());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Let the service take both before the third comes.
    EXPECT_EQ(parse_reply(s.raw("GET / HTTP/1.1\r\n\r\n", 2000)).status, 0);
    const int c = open_connection(s.port());
    // The over-limit socket must be closed by the service within five seconds.
    EXPECT_TRUE(closed_within(c, 5000));
    ::close(c);
    ::close(a);
    ::close(b);
    // Room again once they are gone.
    QElapsedTimer t;
    t.start();
    int status = 0;
    // Retried because the service may not yet have noticed the closed sockets when the first new
    // request arrives.
    while (t.elapsed() < 5000 && (status = s.get("/").status) != 200)
        ;
    EXPECT_EQ(status, 200);
}

TEST_P(HttpFront, CallerAddressFromATrustedProxy)
{
    const QByteArray request = "GET /webcam/mon_adr_ip.php3 HTTP/1.1\r\nX-Forwarded-For: 203.0.113.7, 192.0.2.10\r\n"
                               "Connection: close\r\n\r\n";
    {
        DirectoryProcess& s = start();
        // Without --trust-proxy the header is ignored and the peer address is answered.
        EXPECT_EQ(parse_reply(s.raw(request)).body, "127.0.0.1;");
    }
    // Calling start again replaces the first service; the inner scope keeps its reference from
    // being used after that.
    DirectoryProcess& s = start({"--trust-proxy"});
    // With --trust-proxy the last entry of X-Forwarded-For becomes the caller address.
    EXPECT_EQ(parse_reply(s.raw(request)).body, "192.0.2.10;");
    // An address the proxy passed on that is not IPv4: the program keeps its own.
    EXPECT_EQ(parse_reply(s.raw("GET /webcam/mon_adr_ip.php3 HTTP/1.1\r\nX-Forwarded-For: 2001:db8::1\r\n"
                                "Connection: close\r\n\r\n")).body,
              ";;;;;;;;;;");
}

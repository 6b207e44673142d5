// The live stream and the web password of the real program (test camera),
// over real sockets on the loopback.
#include "korvane_process.h"

#include "../server/multipart_reader.h"
#include "imaging/jpeg_writer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace korvane;

namespace {

int connect_at(const char* address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Starts one viewer of the live stream. It sends the request once and returns the descriptor; when
// no connection came it returns a negative value and sends nothing.
int open_stream(int port)
{
    const int fd = connect_to(port);
    const QByteArray request = "GET /Stream.mjpg HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (fd >= 0)
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    return fd;
}

// Appends whatever has already arrived to `into` without blocking, so one poll loop can feed two
// streams in turn. The same buffer grows across calls and is parsed whole each time.
void read_some(int fd, QByteArray& into)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        // Zero (the peer closed) and -1 (nothing waiting yet, or an error) both end the drain the
        // same way.
        if (n <= 0)
            return;
        into.append(buf, n);
    }
}

// Gives the three digits after "HTTP/1.0 ": for "HTTP/1.0 401 Unauthorized", bytes 9 to 11 give
// 401. A short or empty reply gives 0.
int status_of(const QByteArray& reply)
{
    return reply.mid(9, 3).toInt();
}

// `extra` must be whole header lines, each ending in CRLF. The final CRLF closes the header block.
QByteArray get(const char* path, const QByteArray& extra = {})
{
    return QByteArray("GET ") + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// Runs `korvane --set-web-password` for the program's home with `line` on
// standard input.
int set_password(KorvaneProcess& p, const QByteArray& line)
{
    QProcess tool;
    tool.setProcessEnvironment(p.environment());
    tool.start(KorvaneProcess::binary(), {"--home", p.home(), "--set-web-password"});
    tool.write(line);
    // Closing standard input ends the tool's input right after `line`.
    tool.closeWriteChannel();
    // -1 stands for a tool that had not ended within 20 seconds. Otherwise its own exit code is
    // returned.
    if (!tool.waitForFinished(20000))
        return -1;
    return tool.exitCode();
}

} // namespace

TEST(StreamE2E, TwoViewersGetDecodableFramesFromOneEncodeWhileFilesAreServed)
{
    KorvaneProcess p({"--camera", "test"});
    ASSERT_TRUE(p.started()) << p.output().toStdString();
    const int a = open_stream(p.port());
    const int b = open_stream(p.port());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    QByteArray ra, rb;
    bool fileServed = false;
    // One loop drains both viewers and keeps fetching the live file until one fetch answers 200,
    // so a file is served while both streams run. The loop ends once each buffer parses into at
    // least 10 parts.
    ASSERT_TRUE(poll_until([&] {
        read_some(a, ra);
        read_some(b, rb);
        if (!fileServed)
            fileServed = status_of(exchange(p.port(), get("/qelta.jpg")).reply) == 200;
        return read_multipart(ra).parts.size() >= 10 && read_multipart(rb).parts.size() >= 10;
    }, 20000)) << p.output().toStdString();
    EXPECT_TRUE(fileServed);
    const QByteArray folder = exchange(p.port(), get("/menu%201/")).reply;
    EXPECT_EQ(status_of(folder), 200);

    const MultipartStream sa = read_multipart(ra);
    const MultipartStream sb = read_multipart(rb);
    ASSERT_TRUE(sa.error.isEmpty()) << sa.error.toStdString();
    ASSERT_TRUE(sb.error.isEmpty()) << sb.error.toStdString();
    for (const MultipartStream* s : {&sa, &sb}) {
        // Every third part (0, 3, 6 and 9 of ten) must be labelled image/jpeg and decode to 640 by
        // 480.
        for (size_t i = 0; i < s->parts.size(); i += 3) {
            EXPECT_EQ(s->parts[i].contentType, "image/jpeg");
            const auto picture = imaging::decode_jpeg(s->parts[i].body);
            ASSERT_TRUE(picture.has_value()) << "frame " << i;
            EXPECT_EQ(picture->Width(), 640);
            EXPECT_EQ(picture->Height(), 480);
        }
    }
    ::close(a);
    ::close(b);
    // Each viewer's closing line gives the frames it got and the encodes
    // made for everyone so far.
    ASSERT_TRUE(p.wait_for_output("frames encoded for all viewers", 5000));
    // The second closing line may lag behind the first. This wait's result is not checked, so the
    // sums below use whatever lines have come.
    poll_until([&] { return p.output().count("frames encoded for all viewers") >= 2; }, 5000);
    static const QRegularExpression counts(R"(stream: (\d+) frames sent; (\d+) frames encoded)");
    int sent = 0;
    int encoded = 0;
    // Frames sent are summed over the viewers. The encoded count is a running total shared by all
    // viewers, so its largest value is taken.
    auto it = counts.globalMatch(QString::fromUtf8(p.output()));
    while (it.hasNext()) {
        const auto m = it.next();
        sent += m.captured(1).toInt();
        encoded = std::max(encoded, m.captured(2).toInt());
    }
    // Each viewer needed ten parts, so together at least 20 were sent. Example for the next check:
    // with 30 sent and one shared encode per frame (about 15), encoded stays under 30 * 2 / 3 =
    // 20.
    EXPECT_GE(sent, 20);
    // Both watched together: far fewer encodes than frames delivered.
    EXPECT_LT(encoded, sent * 2 / 3) << p.output().toStdString();
}

TEST(StreamE2E, TheWebPasswordIsAskedOnceSetAndGoneOnceRemoved)
{
    KorvaneProcess p({"--camera", "none"});
    ASSERT_TRUE(p.started());
    EXPECT_EQ(status_of(exchange(p.port(), get("/")).reply), 200);

    ASSERT_EQ(set_password(p, "open sesame\n"), 0);
    QFile conf(p.base() + "/config/Korvane/Korvane.conf");
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    const QByteArray stored = conf.readAll();
    // The configuration holds an Argon2 hash string and not the password text.
    EXPECT_TRUE(stored.contains("$argon2")) << stored.toStdString();
    EXPECT_FALSE(stored.contains("sesame"));

    // The running server reads the new setting.
    ASSERT_TRUE(poll_until([&] { return status_of(exchange(p.port(), get("/")).reply) == 401; }, 5000));
    const QByteArray refused = exchange(p.port(), get("/")).reply;
    EXPECT_TRUE(refused.contains("\r\nWWW-Authenticate: Basic")) << refused.toStdString();
    // Basic credentials are the base64 of "user:password". The good and bad headers differ only
    // after the colon.
    const QByteArray good = "Authorization: Basic " + QByteArray("me:open sesame").toBase64() + "\r\n";
    const QByteArray bad = "Authorization: Basic " + QByteArray("me:open").toBase64() + "\r\n";
    EXPECT_EQ(status_of(exchange(p.port(), get("/", good)).reply), 200);
    EXPECT_EQ(status_of(exchange(p.port(), get("/", bad)).reply), 401);
    EXPECT_TRUE(p.wait_for_output("wrong password", 3000));

    // An empty line removes the password, after which the server again answers 200 without
    // credentials.
    ASSERT_EQ(set_password(p, "\n"), 0);
    EXPECT_TRUE(poll_until([&] { return status_of(exchange(p.port(), get("/")).reply) == 200; }, 5000));
}

TEST(StreamE2E, TheListenAddressIsHonoured)
{
    KorvaneProcess p({"--camera", "none"}, 0, "home", "[Settings]\nListenAddress=127.0.0.2\n");
    ASSERT_TRUE(p.started()) << p.output().toStdString();
    const int elsewhere = connect_at("127.0.0.1", p.port());
    EXPECT_LT(elsewhere, 0) << "nothing listens on 127.0.0.1";
    if (elsewhere >= 0)
        ::close(elsewhere);
    const int there = connect_at("127.0.0.2", p.port());
    EXPECT_GE(there, 0);
    if (there >= 0)
        ::close(there);
}

TEST(StreamE2E, AListenAddressThatIsNoneIsNamed)
{
    // An address that does not parse makes the start fail. The test then waits for the exit and
    // looks for the setting's name on standard error.
    KorvaneProcess p({"--camera", "none"}, 0, "home", "[Settings]\nListenAddress=somewhere\n");
    EXPECT_FALSE(p.started());
    p.process().waitForFinished(10000);
    const QByteArray err = p.process().readAllStandardError();
    EXPECT_TRUE(err.contains("ListenAddress")) << err.toStdString();
}

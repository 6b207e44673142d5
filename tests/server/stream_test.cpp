// The live stream and the web password, over real sockets on 127.0.0.1,
// with a camera hook that counts its encodings.
#include "server/connection.h"
#include "server/vyx_server.h"

#include "multipart_reader.h"
#include "loopback.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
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

void send_text(int fd, const QByteArray& bytes)
{
    // An ASSERT in a void helper ends only the helper; MSG_NOSIGNAL keeps a closed peer from
    // raising SIGPIPE.
    ASSERT_EQ(::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
}

// Reads what has arrived on `fd` without waiting; false once it is closed.
bool drain(int fd, QByteArray& into)
{
    char buf[65536];
    for (;;) {
        // With MSG_DONTWAIT, n > 0 appends and reads on, 0 means the peer closed, and -1 with
        // EAGAIN means nothing more has come for now.
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            into.append(buf, n);
            continue;
        }
        // True only when the socket is open but empty; a close or any other error gives false.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Runs the event loop until `done` holds or the time is up.
bool serve_until(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (done())
            return true;
    }
    // One last check after the deadline, so a condition met during the final wait still counts.
    return done();
}

// One whole request on a fresh connection; the answer until the server
// closes.
QByteArray fetch(int port, const QByteArray& request, int timeoutMs = 5000)
{
    const int fd = connect_to(port);
    if (fd < 0)
        return {};
    send_text(fd, request);
    QByteArray reply;
    // drain gives false once the socket is closed, so this waits until the server closes or the
    // time runs out.
    serve_until([&] { return !drain(fd, reply); }, timeoutMs);
    ::close(fd);
    return reply;
}

QByteArray get(const char* path, const QByteArray& extra = {})
{
    // HTTP/1.0 with a Host header; extra adds headers before the blank line.
    return QByteArray("GET ") + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

QByteArray basic(const QByteArray& user, const QByteArray& password)
{
    return "Authorization: Basic " + (user + ':' + password).toBase64() + "\r\n";
}

int status_of(const QByteArray& reply)
{
    // Characters 9 to 11 of "HTTP/1.0 200 ..." are the status; an empty reply gives 0.
    return reply.mid(9, 3).toInt();
}

// A camera whose frame changes every `periodMs` (0: at every ask), or none.
struct FakeCamera {
    bool on = true;
    int periodMs = 50;
    int frameBytes = 2000;
    int encodes = 0;
    QElapsedTimer clock;

    // after is the stamp of the last frame the server holds. The same stamp returns that frame
    // with no bytes and no encode.
    std::optional<StreamFrame> ask(qint64 after)
    {
        if (!on)
            return std::nullopt;
        if (!clock.isValid())
            clock.start();
        // With periodMs at 50, a stamp lasts 50 ms of the clock; with 0, the stamp is encodes + 1,
        // so every ask brings a new frame.
        const qint64 stamp = periodMs > 0 ? clock.elapsed() / periodMs : encodes + 1;
        if (stamp == after)
            return StreamFrame{stamp, {}};
        ++encodes;
        // A frame is frameBytes long, filled from the stamp, and starts with the two bytes that
        // the tests check.
        QByteArray jpeg(frameBytes, char(stamp & 0x7f));
        jpeg[0] = char(0xff);
        jpeg[1] = char(0xd8);
        return StreamFrame{stamp, jpeg};
    }
};

struct Stream : ::testing::Test {
    QTemporaryDir tmp;
    core::Settings settings{tmp.filePath("settings.conf")};
    FakeCamera camera;
    std::unique_ptr<Vyx_Server> server;
    QString log;
    std::vector<int> fds;

    void start(int maxFps = 100, int stallMs = 60000)
    {
        ServerHooks hooks;
        hooks.streamFrame = [this](qint64 after) { return camera.ask(after); };
        Vyx_Server::Options o;
        o.home = tmp.path();
        o.firstPort = free_port();
        o.address = QHostAddress::LocalHost;
        // Far shorter than any stream here: a viewer must outlive it.
        o.idleLimitMs = 300;
        // stallMs bounds how long an answer may stop moving before its connection is dropped.
        o.stallLimitMs = stallMs;
        o.streamMaxFps = maxFps;
        server = std::make_unique<Vyx_Server>(settings, hooks, o);
        QObject::connect(server.get(), &Vyx_Server::logAppended, [this](const QString& t) { log += t; });
        ASSERT_TRUE(server->btn_server_Click()) << server->lastError().toStdString();
        // The file that the file-serving checks fetch; its body is "twelve bytes".
        write_test_file(tmp.path() + "/YourWebSite/Menu 1/notes.txt", "twelve bytes");
    }
    int port() const { return server->PortServeur(); }
    int viewer(const char* path = "/stream.mjpg", int receiveBuffer = 0)
    {
        // A small receiveBuffer lets a viewer fall behind quickly.
        const int fd = connect_to(port(), receiveBuffer);
        EXPECT_GE(fd, 0);
        send_text(fd, get(path));
        fds.push_back(fd);
        return fd;
    }
    void TearDown() override
    {
        for (int fd : fds)
            ::close(fd);
    }
};

} // namespace

TEST(StreamConnection, ASlowViewerHoldsAtMostOneFrameBehindTheOneGoingOut)
{
    // After startStream, offering frames faster than they go out keeps two: the one being sent and
    // the newest. Each sendCompleted moves on to the next.
    Connection c(1, -1, 1, "127.0.0.1:1", 0);
    c.startStream();
    for (int i = 0; i < 10; ++i)
        c.offerFrame(QByteArray::number(i));
    EXPECT_EQ(c.pending(), 2);
    EXPECT_EQ(c.front().head, "0");
    c.sendCompleted();
    EXPECT_EQ(c.front().head, "9") << "the newest frame replaced the waiting ones";
    c.sendCompleted();
    EXPECT_FALSE(c.hasOutput());
    EXPECT_FALSE(c.finished()) << "a stream goes on with nothing queued";
}

TEST(StreamPart, EveryViewerSendsFromOneFileThatCannotChange)
{
    // The part header names the boundary, the type and the frame's own length, 10 here.
    const QByteArray part = stream_part(QByteArray("\xff\xd8 a frame", 10));
    EXPECT_TRUE(part.startsWith("--korvane-frame\r\nContent-Type: image/jpeg\r\nContent-Length: 10\r\n\r\n"));
    // shared_part moves the whole part into a memory file with an empty head, so every viewer
    // sends the same bytes from it.
    const Reply shared = shared_part(part);
    ASSERT_TRUE(shared.file) << "a memory file holds the part";
    EXPECT_TRUE(shared.head.isEmpty());
    ASSERT_EQ(shared.fileSize, part.size());
    QByteArray back(part.size(), '\0');
    ASSERT_EQ(::pread(shared.file->fd, back.data(), size_t(back.size()), 0), part.size());
    EXPECT_EQ(back, part);
    // Frames still queued in sockets refer to its pages: it is sealed.
    EXPECT_LT(::pwrite(shared.file->fd, "x", 1, 0), 0);
    EXPECT_LT(::ftruncate(shared.file->fd, 1), 0);
}

TEST_F(Stream, TwoViewersGetWellFormedFramesFromOneEncodeEach)
{
    start();
    const int a = viewer("/stream.mjpg");
    const int b = viewer("/STREAM.MJPG?nocache=1");
    QByteArray ra, rb;
    const auto enough = [&] {
        drain(a, ra);
        drain(b, rb);
        // read_multipart parses the bytes received so far; 12 parts from each viewer give enough
        // frames to compare with the encode count.
        return read_multipart(ra).parts.size() >= 12 && read_multipart(rb).parts.size() >= 12;
    };
    ASSERT_TRUE(serve_until(enough, 8000)) << log.toStdString();
    const MultipartStream sa = read_multipart(ra);
    const MultipartStream sb = read_multipart(rb);
    EXPECT_TRUE(sa.error.isEmpty()) << sa.error.toStdString();
    EXPECT_TRUE(sb.error.isEmpty()) << sb.error.toStdString();
    EXPECT_EQ(sa.status, 200);
    EXPECT_TRUE(ra.contains("Cache-Control: no-cache"));
    for (const StreamPart& p : sa.parts) {
        EXPECT_EQ(p.contentType, "image/jpeg");
        EXPECT_TRUE(p.body.startsWith("\xff\xd8"));
    }
    // Both watched the whole time: one encode served both of them.
    const int received = int(sa.parts.size() + sb.parts.size());
    // If each viewer caused its own encodes, the count would be near the frames received; sharing
    // halves it, and the two-thirds bound leaves room for timing.
    EXPECT_LT(camera.encodes, received * 2 / 3) << camera.encodes << " encodes for " << received << " frames";
    EXPECT_EQ(server->streamViewers(), 2) << "the idle limit (300 ms) must not end a stream";
}

TEST_F(Stream, TheFrameRateIsCapped)
{
    camera.periodMs = 0; // a new frame at every ask
    // 10 frames a second, with a camera that always has a new frame.
    start(10);
    const int a = viewer();
    QByteArray ra;
    serve_until([&] {
        drain(a, ra);
        return read_multipart(ra).parts.size() >= 3;
    }, 5000);
    const size_t first = read_multipart(ra).parts.size();
    serve_until([&] {
        drain(a, ra);
        return false;
    }, 1500);
    // Over 1.5 s at 10 fps, about 15 frames arrive; the bounds of 8 to 17 allow for timing.
    const size_t inSecondAndHalf = read_multipart(ra).parts.size() - first;
    EXPECT_LE(inSecondAndHalf, 17u);
    EXPECT_GE(inSecondAndHalf, 8u);
}

TEST_F(Stream, WithoutFramesTheClosedWebcamPictureComesOnceASecond)
{
    camera.on = false;
    // With the camera off, no frame is ever encoded.
    start();
    const int a = viewer();
    QByteArray ra;
    serve_until([&] {
        drain(a, ra);
        return false;
    }, 2500);
    const MultipartStream s = read_multipart(ra);
    EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
    // 2.5 s of once-a-second pictures gives 2 to 4 parts, depending on when the first one goes.
    EXPECT_GE(s.parts.size(), 2u);
    EXPECT_LE(s.parts.size(), 4u);
    for (const StreamPart& p : s.parts)
        EXPECT_TRUE(p.body.startsWith("\xff\xd8"));
    EXPECT_EQ(camera.encodes, 0);
}

TEST_F(Stream, AViewerThatStopsReadingIsDroppedWithoutHarmingTheOthers)
{
    camera.frameBytes = 200000;
    camera.periodMs = 40;
    // 200 000-byte frames, a 4 KB receive buffer on the stuck viewer and a 1.5 s stall limit make
    // it fall behind and be dropped.
    start(100, 1500);
    const int stuck = viewer("/stream.mjpg", 4096);
    const int reader = viewer();
    QByteArray rr;
    ASSERT_TRUE(serve_until([&] {
        drain(reader, rr);
        return server->streamViewers() == 1;
    }, 8000)) << log.toStdString();
    EXPECT_TRUE(log.contains("the answer stopped moving")) << log.toStdString();
    // The reader still gets frames, and files are still served.
    const size_t before = read_multipart(rr).parts.size();
    ASSERT_TRUE(serve_until([&] {
        drain(reader, rr);
        return read_multipart(rr).parts.size() >= before + 5;
    }, 5000));
    // A plain file fetch on a new connection still works while the stream runs.
    EXPECT_TRUE(fetch(port(), get("/menu%201/notes.txt")).endsWith("twelve bytes"));
    EXPECT_TRUE(read_multipart(rr).error.isEmpty());
    (void)stuck;
}

TEST_F(Stream, AViewerThatLeavesIsForgottenAndTheCameraLeftAlone)
{
    start();
    const int a = viewer();
    QByteArray ra;
    ASSERT_TRUE(serve_until([&] {
        drain(a, ra);
        return read_multipart(ra).parts.size() >= 3;
    }, 5000));
    ::close(a);
    // Cleared so that TearDown does not close the descriptor a second time.
    fds.clear();
    // Closing the viewer's socket is enough for the server to drop it within 3 s.
    ASSERT_TRUE(serve_until([&] { return server->streamViewers() == 0; }, 3000));
    const int encodes = camera.encodes;
    serve_until([] { return false; }, 300);
    // After the last viewer leaves, no more frames are asked for, so encodes stay the same over
    // 300 ms.
    EXPECT_EQ(camera.encodes, encodes);
    EXPECT_TRUE(log.contains("frames sent")) << log.toStdString();
}

TEST_F(Stream, APageInAnyFolderReachesTheStream)
{
    start();
    // A browser names the page it comes from; the stream is still the stream.
    const int fd = connect_to(port());
    fds.push_back(fd);
    send_text(fd, get("/stream.mjpg", "Referer: http://127.0.0.1/menu%201/cam.html\r\n"));
    QByteArray r;
    // The Referer names a page in Menu 1, yet the stream is still served.
    ASSERT_TRUE(serve_until([&] {
        drain(fd, r);
        return read_multipart(r).parts.size() >= 2;
    }, 5000)) << r.left(200).toStdString();
}

TEST_F(Stream, HeadGetsTheStreamHeaderOnly)
{
    start();
    // No Host header is needed; the reply is the multipart header with nothing after it, and then
    // the server closes.
    const QByteArray reply = fetch(port(), "HEAD /stream.mjpg HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(reply.startsWith("HTTP/1.0 200 OK\r\n"));
    EXPECT_TRUE(reply.endsWith("\r\n\r\n")) << reply.toStdString();
    EXPECT_TRUE(reply.contains("multipart/x-mixed-replace"));
}

// Who may watch: each row is one request against a password "secret".
struct AuthCase {
    // description labels failures; scope is the WebPasswordScope setting.
    const char* description;
    const char* scope;
    QByteArray request;
    // The expected status, 0 when the server answers nothing.
    int status;
    // Times the upload program is started.
    int uploads = 0;
};

// Runs the Stream fixture once for each AuthCase row.
class WebPassword : public Stream, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(WebPassword, AnswersAsTheScopeSays)
{
    const AuthCase& row = GetParam();
    // Static, so the hash is computed once for all rows.
    static const QString hash = WebAuth::hash_password("secret");
    ASSERT_FALSE(hash.isEmpty());
    settings.setValue("WebPassword", hash);
    settings.setValue("WebPasswordScope", row.scope);
    start();
    write_test_file(tmp.path() + "/cgi4upld", "#!/bin/sh\n");
    QFile::setPermissions(tmp.path() + "/cgi4upld", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    int uploads = 0;
    // This starter counts starts and calls finished at once, so no upload stays running.
    server->responder().startProgram = [&uploads](const QString&, std::function<void()> finished) {
        ++uploads;
        finished();
        return true;
    };
    const QByteArray reply = fetch(port(), row.request);
    EXPECT_EQ(status_of(reply), row.status) << row.description << "\n" << reply.left(300).toStdString();
    EXPECT_EQ(uploads, row.uploads) << row.description;
    // A refusal must ask for Basic credentials and log the peer.
    if (row.status == 401) {
        EXPECT_TRUE(reply.contains("\r\nWWW-Authenticate: Basic realm=\"Korvane\""));
        EXPECT_TRUE(log.contains("refused")) << log.toStdString();
        EXPECT_TRUE(log.contains("127.0.0.1:")) << "the peer address is logged";
    }
}

// Under "all", every request needs the password, whatever the user name. Under "live", plain files
// are open, while the live picture, the stream, POST and the upload program ask for it. The
// password with ":x" added is not the password. A request that starts the upload program gets no
// answer, status 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebPassword,
    ::testing::Values(
        AuthCase{"all: no credentials", "all", get("/menu%201/notes.txt"), 401},
        AuthCase{"all: wrong password", "all", get("/menu%201/notes.txt", basic("x", "guess")), 401},
        AuthCase{"all: right password, any user", "all", get("/menu%201/notes.txt", basic("anyone", "secret")), 200},
        AuthCase{"all: password with a colon is not it", "all", get("/", basic("a", "secret:x")), 401},
        AuthCase{"all: not base64", "all", get("/", "Authorization: Basic !!!!\r\n"), 401},
        AuthCase{"live: files are open", "live", get("/menu%201/notes.txt"), 200},
        AuthCase{"live: the live picture asks", "live", get("/qelta.jpg"), 401},
        AuthCase{"live: the stream asks", "live", get("/stream.mjpg"), 401},
        AuthCase{"live: POST asks", "live", "POST /x HTTP/1.0\r\nContent-Length: 3\r\n\r\na=b", 401},
        AuthCase{"live: the live picture with the password", "live", get("/qelta.jpg", basic("", "secret")), 200},
        AuthCase{"live: the upload program asks", "live", get("/cgi4upld.exe?a=b"), 401},
        AuthCase{"live: the upload program, wrong password", "live", get("/cgi4upld.exe?a=b", basic("", "x")), 401},
        AuthCase{"live: the upload program with the password starts it (no answer)", "live",
                 get("/CGI4UPLD.EXE?a=b", basic("", "secret")), 0, 1},
        AuthCase{"all: the upload program asks", "all", get("/cgi4upld.exe?a=b"), 401}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

TEST_F(Stream, ABurstOfWrongPasswordsIsSlowedDown)
{
    settings.setValue("WebPassword", WebAuth::hash_password("secret"));
    start();
    // Uses up this peer's allowance of wrong passwords.
    for (int i = 0; i < WebAuth::kFailuresAllowed; ++i)
        ASSERT_EQ(status_of(fetch(port(), get("/", basic("u", "guess")))), 401);
    QElapsedTimer t;
    t.start();
    // Past the allowance even the right password is not tried for a while.
    const QByteArray reply = fetch(port(), get("/", basic("u", "secret")), 6000);
    EXPECT_EQ(status_of(reply), 401);
    // The refusal comes only after at least 1.5 s.
    EXPECT_GE(t.elapsed(), 1500);
    EXPECT_TRUE(log.contains("too many tries")) << log.toStdString();
}

namespace {

// A connection to the server from another loopback address (127.0.0.n),
// which the server sees as another peer; -1 on failure.
int connect_from(const char* source, int port)
{
    // Binding to the given loopback source before connecting sets the peer address that the server
    // sees.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port));
    // The server's own loopback listen address, whatever the source.
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connections that each sent one request, and what came back on each.
struct Burst {
    // Three vectors indexed alike: the descriptor, what it has received and whether it has closed.
    std::vector<int> fds;
    std::vector<QByteArray> replies;
    std::vector<bool> closed;

    void send(int fd, const QByteArray& request)
    {
        ASSERT_GE(fd, 0);
        send_text(fd, request);
        fds.push_back(fd);
        replies.emplace_back();
        closed.push_back(false);
    }
    // Reads what has come; the number of connections the server has closed.
    int answered()
    {
        int n = 0;
        for (size_t i = 0; i < fds.size(); ++i) {
            // closed stays set, so a connection already seen closed is not read again.
            if (!closed[i] && !drain(fds[i], replies[i]))
                closed[i] = true;
            n += closed[i] ? 1 : 0;
        }
        return n;
    }
    ~Burst()
    {
        for (int fd : fds)
            ::close(fd);
    }
};

} // namespace

TEST_F(Stream, WhilePasswordsAreCheckedFilesAreStillServed)
{
    settings.setValue("WebPassword", WebAuth::hash_password("secret"));
    settings.setValue("WebPasswordScope", "live");
    start();
    // Different wrong passwords from several connections: each costs a
    // password hash, which is not computed on the event loop.
    Burst guesses;
    for (int i = 0; i < WebAuth::kFailuresAllowed; ++i)
        guesses.send(connect_to(port()), get("/qelta.jpg", basic("u", "guess" + QByteArray::number(i))));
    const int file = connect_to(port());
    fds.push_back(file);
    send_text(file, get("/menu%201/notes.txt"));
    QByteArray reply;
    // The file's connection closes once its reply has been sent.
    ASSERT_TRUE(serve_until([&] { return !drain(file, reply); }, 5000));
    EXPECT_TRUE(reply.endsWith("twelve bytes"));
    // The file came while the guesses were still being checked, one after
    // the other on the worker, a tenth of a second each.
    EXPECT_LT(guesses.answered(), WebAuth::kFailuresAllowed);
    ASSERT_TRUE(serve_until([&] { return guesses.answered() == WebAuth::kFailuresAllowed; }, 10000));
    for (const QByteArray& r : guesses.replies)
        EXPECT_EQ(status_of(r), 401) << r.left(200).toStdString();
    // Every connection, the guesses and the file, is closed in the end.
    EXPECT_EQ(server->openConnections(), 0);
}

TEST_F(Stream, PasswordsWaitingToBeCheckedAreCapped)
{
    settings.setValue("WebPassword", WebAuth::hash_password("secret"));
    start();
    // Four peers, each within its own allowance, together guess more
    // passwords than may wait.
    Burst guesses;
    const char* peers[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    int sent = 0;
    for (const char* peer : peers)
        for (int i = 0; i < WebAuth::kFailuresAllowed; ++i)
            guesses.send(connect_from(peer, port()), get("/", basic("u", "guess" + QByteArray::number(sent++))));
    // Ensures that the rows really exceed the cap, so the log counts below test it.
    ASSERT_GT(sent, WebAuth::kChecksWaiting);
    ASSERT_TRUE(serve_until([&] { return guesses.answered() == sent; }, 20000)) << log.toStdString();
    for (const QByteArray& r : guesses.replies)
        EXPECT_EQ(status_of(r), 401) << r.left(200).toStdString();
    // Exactly kChecksWaiting guesses are checked and logged as wrong. Each guess over the cap is
    // refused unchecked with its own log line, and the last peer appears in the log.
    EXPECT_EQ(int(log.count("wrong password)")), WebAuth::kChecksWaiting) << log.toStdString();
    EXPECT_EQ(int(log.count("too many passwords to check")), sent - WebAuth::kChecksWaiting) << log.toStdString();
    EXPECT_TRUE(log.contains("from 127.0.0.5:")) << log.toStdString();
}

TEST_F(Stream, ABrowserAskingForManyThingsAtOnceIsCheckedOnce)
{
    settings.setValue("WebPassword", WebAuth::hash_password("secret"));
    start();
    // A page and its pictures ask together with the same password: they
    // share one check, and so are not taken for a burst of guesses.
    Burst page;
    // Twice the failure allowance, all with the same right password; every request must get the
    // file and none may be refused.
    for (int i = 0; i < 2 * WebAuth::kFailuresAllowed; ++i)
        page.send(connect_to(port()), get("/menu%201/notes.txt", basic("me", "secret")));
    ASSERT_TRUE(serve_until([&] { return page.answered() == int(page.fds.size()); }, 10000)) << log.toStdString();
    for (const QByteArray& r : page.replies)
        EXPECT_TRUE(r.startsWith("HTTP/1.0 200 OK") && r.endsWith("twelve bytes")) << r.left(200).toStdString();
    EXPECT_FALSE(log.contains("refused")) << log.toStdString();
}

TEST_F(Stream, AnInvalidListenAddressIsRefusedWithItsName)
{
    settings.setValue("ListenAddress", "not-an-address");
    ServerHooks hooks;
    Vyx_Server::Options o;
    o.home = tmp.path();
    o.firstPort = free_port();
    Vyx_Server s(settings, hooks, o);
    // Starting fails with an address that cannot be parsed, and the error names the setting.
    EXPECT_FALSE(s.btn_server_Click());
    EXPECT_TRUE(s.lastError().contains("ListenAddress")) << s.lastError().toStdString();
}

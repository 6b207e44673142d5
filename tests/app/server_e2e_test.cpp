// The real korvane process over real sockets on 127.0.0.1.
#include "korvane_process.h"

#include <QDir>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    // Parent folders are made first. An existing file is overwritten, which the large-file test
    // relies on when writing big.bin.
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray header(const char* type, qsizetype length)
{
    // The exact header block sent before a file. For example, header("text/plain", 12) ends with
    // "Content-Length: 12\r\n\r\n". Tests compare replies byte for byte against it.
    return QByteArray("HTTP/1.0 200 OK\r\nServer: Web-Server/1.0\r\nStatus: 200 OK\r\nContent-Type: ") + type
        + "\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

QByteArray get(const char* path)
{
    // An HTTP/1.1 request with a Host header. The replies still start with HTTP/1.0, and each
    // connection carries one answer.
    return QByteArray("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";
}

QByteArray body_of(const QByteArray& reply)
{
    // Everything after the first blank line of the reply.
    return reply.mid(reply.indexOf("\r\n\r\n") + 4);
}

// The not-found page arrives with a 200 status, so tests look for this text rather than for the
// status.
const QByteArray kNotFound = "<p><p><center><b>Sorry, document not found</b></center>";

class Served : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The suite shares one program. --idle-timeout 1 gives the silence tests a one-second
        // limit.
        s_korvane = new KorvaneProcess({"--idle-timeout", "1"});
        ASSERT_TRUE(s_korvane->started()) << s_korvane->output().toStdString();
        const QString root = s_korvane->root();
        // The four JPEG start bytes plus 18 characters make 22 bytes, the Content-Length the file
        // test expects.
        write(root + "/Menu 1/Photo.JPG", QByteArray("\xFF\xD8\xFF\xE0 not really a jpeg", 22));
        write(root + "/Menu 2/index.html", "<html>menu two</html>");
        write(root + "/Menu 2/notes.txt", "twelve bytes");
        // secret.txt lies in the test folder beside the home, outside the served tree, so any
        // reply holding "SECRET" has left the tree.
        write(s_korvane->base() + "/secret.txt", "SECRET");
        write(root + "/form.html", "<form>f</form>");
        // link.txt inside the tree points at the outside file; the traversal test expects it to be
        // refused too.
        QFile::link(s_korvane->base() + "/secret.txt", root + "/link.txt");
    }
    static void TearDownTestSuite()
    {
        delete s_korvane;
        s_korvane = nullptr;
    }
    static int port() { return s_korvane->port(); }
    static KorvaneProcess* s_korvane;
};
KorvaneProcess* Served::s_korvane = nullptr;

} // namespace

TEST_F(Served, FileByLowerCasedEscapedPath)
{
    // After decoding, the path is matched in any letter case: /menu%201/photo.jpg reaches "Menu
    // 1/Photo.JPG", and its extension gives image/jpeg.
    const Exchange ex = exchange(port(), get("/menu%201/photo.jpg"));
    EXPECT_TRUE(ex.closedByServer);
    EXPECT_EQ(ex.reply, header("image/jpeg", 22) + QByteArray("\xFF\xD8\xFF\xE0 not really a jpeg", 22));
}

TEST_F(Served, FoldersIndexPagesAndPlainLists)
{
    // A folder named without a trailing slash serves its index.html (21 bytes). With the slash, or
    // when the folder has no index page, the folder is listed instead.
    EXPECT_EQ(exchange(port(), get("/Menu%202")).reply, header("text/html", 21) + "<html>menu two</html>");
    const QByteArray listed = exchange(port(), get("/menu%202/")).reply;
    EXPECT_TRUE(listed.contains("Directories (of menu 2)")) << listed.toStdString();
    EXPECT_TRUE(listed.contains("<A HREF='http://127.0.0.1/menu 2/notes.txt' target='_self'>notes.txt</A>"));
    EXPECT_TRUE(listed.contains("<A HREF='http://127.0.0.1/' target='_self'>[Parent]</A>"));
    const QByteArray menu1 = exchange(port(), get("/menu%201")).reply;
    EXPECT_TRUE(menu1.contains("Directories (of menu 1)"));
    // Menu 1 holds the Menu 11 folder of the sample tree the program makes at start. The line is
    // matched exactly as the program writes it.
    EXPECT_TRUE(menu1.contains("<A HREF='http://127.0.0.1/menu 1\\Menu 11' target='_self'>Menu 11</TD>"));
    const QByteArray top = exchange(port(), get("/")).reply;
    EXPECT_TRUE(top.contains("Directories (of YourWebSite)"));
    EXPECT_TRUE(top.contains("<TD>[Root]</TD>"));

    // ?browser=no gives one plain line per file, "URL@size@toto". For example, notes.txt appears
    // with its 12 bytes.
    const QByteArray plain = exchange(port(), get("/menu%202/?browser=no")).reply;
    const QByteArray expected = "http://127.0.0.1/menu 2/index.html@21@toto\nhttp://127.0.0.1/menu 2/notes.txt@12@toto\n";
    EXPECT_EQ(plain, header("text/html", expected.size()) + expected);
}

TEST_F(Served, MissingDocuments)
{
    // A missing .html name gets the not-found page under a 200 status.
    const Exchange page = exchange(port(), get("/nothing.html"));
    EXPECT_TRUE(body_of(page.reply).contains(kNotFound));
    EXPECT_TRUE(page.reply.startsWith("HTTP/1.0 200 OK\r\n"));
    // A name without extension that is nothing: no answer, and the
    // connection is closed.
    const Exchange none = exchange(port(), get("/nothing"));
    EXPECT_TRUE(none.closedByServer);
    EXPECT_TRUE(none.reply.isEmpty());
}

TEST_F(Served, BuiltinPicturesInAnyCase)
{
    // Built-in pictures are found in any letter case and from inside any folder. The GIF signature
    // at the start of the body shows that a real picture came back.
    for (const char* path : {"/VYX_FOLDER.GIF", "/vyx_folder.gif", "/Menu%201/Vyx_Feuille.gif"}) {
        const QByteArray r = exchange(port(), get(path)).reply;
        EXPECT_TRUE(r.contains("Content-Type: image/gif\r\n")) << path;
        EXPECT_TRUE(body_of(r).startsWith("GIF89a")) << path;
    }
    EXPECT_TRUE(body_of(exchange(port(), get("/vyx_3.gif")).reply).startsWith("GIF87a"));
}

TEST_F(Served, PostEchoInOneSegmentAndSplit)
{
    // The server decodes the form body, turning '+' into a space and %2C into a comma, and echoes
    // each field as "name : value<BR>".
    const QByteArray body = "name=Jean+Dupont&city=Paris%2C+FR";
    const QByteArray request = "POST /form HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: "
                               "application/x-www-form-urlencoded\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const QByteArray fragment = "<p>name : Jean Dupont<BR>city : Paris, FR<BR></BODY></HTML>";
    const Exchange whole = exchange(port(), request);
    EXPECT_TRUE(whole.reply.endsWith(fragment)) << whole.reply.toStdString();
    // Headers in one segment, the body 300 ms later: nothing is lost and the
    // second segment is not taken for a new request.
    const Exchange split = exchange(port(), request, 5000, request.indexOf("\r\n\r\n") + 4, 300);
    EXPECT_EQ(split.reply, whole.reply);
    // The first 10 bytes are "POST /form", so here the request line itself arrives in two parts.
    const Exchange midHeader = exchange(port(), request, 5000, 10, 200);
    EXPECT_EQ(midHeader.reply, whole.reply);

    // A posted script comes back as text.
    const QByteArray evil = "x=%3Cscript%3Ealert(1)%3C%2Fscript%3E";
    const QByteArray r = exchange(port(), "POST /form HTTP/1.0\r\nContent-Length: " + QByteArray::number(evil.size())
                                              + "\r\n\r\n" + evil)
                             .reply;
    // The decoded < and > come back as &lt; and &gt;, so the echoed script is shown as text.
    EXPECT_TRUE(r.contains("x : &lt;script&gt;alert(1)&lt;/script&gt;<BR>"));

    // A POST naming a file of the served tree gets the file, then the echo.
    const QByteArray withFile = exchange(port(), "POST /form.html HTTP/1.0\r\nContent-Length: 3\r\n\r\na=b").reply;
    // The 14-byte file is followed directly by a second header block, and then by the echo.
    EXPECT_TRUE(withFile.startsWith(header("text/html", 14) + "<form>f</form>HTTP/1.0 200 OK")) << withFile.toStdString();
    EXPECT_TRUE(withFile.endsWith("<p>POST<br>File exist<br>a : b<BR></BODY></HTML>"));
}

TEST_F(Served, TraversalIsRefused)
{
    // Each path tries to reach secret.txt or /etc/passwd, using .., escaped dots, backslashes, a
    // symlink or an encoded NUL byte. Every one must get the not-found page and none of the
    // outside content.
    for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/..%5csecret.txt", "/menu%201/../../secret.txt",
                             "/menu%201/%2E%2E/%2E%2E/secret.txt", "/link.txt", "/..\\..\\secret.txt",
                             "/secret%00.txt", "/../../../../../etc/passwd"}) {
        const QByteArray r = exchange(port(), get(path)).reply;
        EXPECT_FALSE(r.contains("SECRET")) << path;
        EXPECT_FALSE(r.contains("root:")) << path;
        EXPECT_TRUE(body_of(r).contains(kNotFound)) << path << " -> " << r.toStdString();
    }
    // A POST that climbs with .. must neither return the file nor report that the file exists.
    const QByteArray post = exchange(port(), "POST /../secret.txt HTTP/1.0\r\nContent-Length: 3\r\n\r\na=b").reply;
    EXPECT_FALSE(post.contains("SECRET"));
    EXPECT_FALSE(post.contains("File exist"));
}

TEST_F(Served, GarbageSilenceAndOversizedRequests)
{
    // Binary garbage: closed without a byte.
    QByteArray garbage;
    // 4000 bytes made from the index by a fixed formula, so every run sends the same bytes.
    for (int i = 0; i < 4000; ++i)
        garbage += char((i * 7919) & 0xff);
    Exchange ex = exchange(port(), garbage, 3000);
    EXPECT_TRUE(ex.closedByServer);
    EXPECT_TRUE(ex.reply.isEmpty());

    // Connected and silent: closed after the idle limit (1 s here), while
    // other requests are still served.
    const int silent = connect_to(port());
    ASSERT_GE(silent, 0);
    EXPECT_TRUE(exchange(port(), get("/menu%202/notes.txt")).reply.endsWith("twelve bytes"));
    bool closed = false;
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(read_until_closed(silent, 5000, &closed).isEmpty());
    EXPECT_TRUE(closed);
    // With a 1 s idle limit, the close must come well under 4 s.
    EXPECT_LT(t.elapsed(), 4000);
    ::close(silent);

    // A request trickling in a byte at a time is not waited for beyond
    // twice the idle limit.
    const int trickle = connect_to(port());
    ASSERT_GE(trickle, 0);
    t.restart();
    closed = false;
    const QByteArray slow = "GET /menu%202/notes.txt HTTP/1.0\r\n";
    // One byte is sent per round, and each round reads for 300 ms. The 34-byte line, which never
    // ends in a blank line, would take about 10 s in full. A close within 6 s shows the wait is
    // capped and not renewed by each arriving byte.
    for (qsizetype i = 0; i < slow.size() && !closed; ++i) {
        if (::send(trickle, slow.constData() + i, 1, MSG_NOSIGNAL) != 1)
            break;
        read_until_closed(trickle, 300, &closed);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(t.elapsed(), 6000);
    ::close(trickle);

    // More than the receive buffer: a clear refusal, nothing echoed.
    const QByteArray big = "POST /form HTTP/1.0\r\nContent-Length: 150000\r\n\r\n" + QByteArray(150000, 'a');
    // 150000 bytes of body must be refused with a 413 status, and no part of the body may be
    // echoed.
    ex = exchange(port(), big, 5000);
    EXPECT_TRUE(ex.reply.startsWith("HTTP/1.0 413")) << ex.reply.left(200).toStdString();
    EXPECT_FALSE(ex.reply.contains("aaaa"));
}

TEST_F(Served, FiveHundredConnectionsAtOnce)
{
    std::vector<int> fds;
    // All 500 connections are opened before any request is sent, so the server holds them at the
    // same time.
    for (int i = 0; i < 500; ++i) {
        const int fd = connect_to(port());
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
    }
    const QByteArray request = get("/menu%202/notes.txt");
    for (int fd : fds)
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    int ok = 0;
    // Sockets are read one after another, up to 10 s each, while later answers wait in their
    // socket buffers. Each one must end with the file and a close.
    for (int fd : fds) {
        bool closed = false;
        if (read_until_closed(fd, 10000, &closed).endsWith("twelve bytes") && closed)
            ++ok;
        ::close(fd);
    }
    EXPECT_EQ(ok, 500);
}

TEST_F(Served, LargeFileStreamedIntact)
{
    // Three MiB plus 17 bytes, so the size is not a whole number of buffers. Each byte depends on
    // its position, so a dropped or misplaced chunk changes the content.
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 131) >> 3);
    write(s_korvane->root() + "/big.bin", big);
    const QByteArray r = exchange(port(), get("/big.bin"), 10000).reply;
    EXPECT_EQ(r, header("application/octet-stream", big.size()) + big);

    // A client that closes its sending side after the request, then reads
    // slowly, still gets every byte.
    const int fd = connect_to(port());
    ASSERT_GE(fd, 0);
    const QByteArray request = get("/big.bin");
    ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    QThread::msleep(300);
    bool closed = false;
    EXPECT_EQ(read_until_closed(fd, 10000, &closed), header("application/octet-stream", big.size()) + big);
    EXPECT_TRUE(closed);
    ::close(fd);
}

TEST_F(Served, ConnectionLogOnStandardOutput)
{
    // Pending output is drained first, so `before` marks where this request's log lines begin.
    s_korvane->output();
    const qsizetype before = s_korvane->output_size();
    exchange(port(), get("/menu%202/notes.txt"));
    // The log is flushed a few times a second: wait for this request's end.
    EXPECT_TRUE(s_korvane->wait_for_output("closed : ", 5000, before));
    const QByteArray out = s_korvane->output();
    // The log names the served path with its space decoded, and holds an opening and a closing
    // line for the connection.
    EXPECT_TRUE(out.contains("/YourWebSite/menu 2/notes.txt\n ")) << out.right(500).toStdString();
    EXPECT_TRUE(out.contains("openned : "));
    EXPECT_TRUE(out.contains("closed : "));
}

TEST(Program, GeneratedSitePagesCountEachVisit)
{
    KorvaneProcess k;
    ASSERT_TRUE(k.started());
    // The settings file is written after the program has started; the program picks it up later on
    // its own.
    write(k.base() + "/config/Korvane/Korvane.conf", "[Settings]\nTypeSite=True\n");
    // Collects the digits between "Vyx_" and ".gif" in page order and reads them as one number.
    // Vyx_1.gif followed by Vyx_2.gif gives 12; names without digits are skipped.
    const auto counter = [](const QByteArray& page) {
        // The visit counter is a row of digit pictures.
        QByteArray digits;
        qsizetype at = 0;
        while ((at = page.indexOf("Vyx_", at)) >= 0) {
            at += 4;
            qsizetype end = at;
            while (end < page.size() && std::isdigit(static_cast<unsigned char>(page[end])))
                ++end;
            if (end > at && page.mid(end, 4) == ".gif")
                digits += page.mid(at, end - at);
        }
        return digits.toInt();
    };
    // The settings file is looked at now and then: the folder is a plain
    // listing until the program has seen the new setting.
    QByteArray first;
    EXPECT_TRUE(poll_until([&] {
        first = exchange(k.port(), get("/menu%201/")).reply;
        // The frame-breaking script appears only in a generated page, so finding it means the new
        // setting has taken effect.
        return body_of(first).contains("if (self!=top) top.location.href=");
    }));
    ASSERT_TRUE(first.startsWith("HTTP/1.0 200 OK\r\n")) << first.left(300).toStdString();
    EXPECT_TRUE(first.contains("Content-Type: text/html\r\n"));
    const int n = counter(body_of(first));
    // Each later visit must raise the counter by exactly one: n+1, n+2, then n+3.
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(counter(body_of(exchange(k.port(), get("/menu%201/")).reply)), n + i);
    // The folder's own files were made for it.
    EXPECT_TRUE(QFile::exists(k.root() + "/Menu 1/qeltaINI.xml"));
}

TEST(Program, WithADisplayTheDesktopBuildTakesOver)
{
    QTemporaryDir dir;
    QProcess p;
    QProcessEnvironment env = isolated_environment(dir.path());
    // With the offscreen platform as the display, the program hands over to korvane-desktop, which
    // /proc/<pid>/exe then names.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(KorvaneProcess::binary(), {"--home", dir.path() + "/h", "--camera", "test", "--port",
                                       QString::number(KorvaneProcess::free_port())});
    ASSERT_TRUE(p.waitForStarted(5000));
    QByteArray out;
    QDeadlineTimer deadline(15000);
    while (!out.contains("(port ") && !deadline.hasExpired() && p.state() == QProcess::Running) {
        p.waitForReadyRead(200);
        out += p.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("(port ")) << out.toStdString() << p.readAllStandardError().toStdString();
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(p.processId())).symLinkTarget();
    EXPECT_TRUE(exe.endsWith("/korvane-desktop")) << exe.toStdString();
    // From "(port 40123)", the text after "(port " up to ')' gives 40123.
    const int port = out.mid(out.indexOf("(port ") + 6).split(')').first().toInt();
    // With --camera test, the desktop build answers /qelta.jpg with a JPEG.
    const QByteArray live = exchange(port, get("/qelta.jpg"), 10000).reply;
    EXPECT_TRUE(live.contains("Content-Type: image/jpeg\r\n"));
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(5000));
}

TEST(Program, PortFallbackWhenTheFirstPortIsBusy)
{
    // A port held here: the program must move on to a later one. Which one
    // depends on what parallel tests hold meanwhile, so the test asks only
    // that it is one of the following ports of the range and that the
    // program really answers there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int busy = 0;
    // Candidates above 65516 are skipped so that busy + 18 is still a valid port. Binding to every
    // address holds the port against any listener.
    for (int attempt = 0; attempt < 20 && busy == 0; ++attempt) {
        const int candidate = KorvaneProcess::free_port();
        if (candidate > 65535 - 19)
            continue;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(candidate));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            busy = candidate;
    }
    ASSERT_NE(busy, 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    // The program is started on the held port. It must listen on one of the next 18 ports and
    // serve files there.
    KorvaneProcess k({}, busy);
    ASSERT_TRUE(k.started()) << k.output().toStdString();
    EXPECT_GT(k.port(), busy);
    EXPECT_LE(k.port(), busy + 18);
    write(k.root() + "/here.txt", "served here");
    EXPECT_TRUE(exchange(k.port(), get("/here.txt")).reply.endsWith("served here"));
    ::close(fd);
}

TEST(Program, SecondCopyEndsSilentlyAndSignalsEndCleanly)
{
    KorvaneProcess first;
    ASSERT_TRUE(first.started());
    // A first copy writes an autostart entry, a file-manager entry and the sample tree under its
    // own XDG folders and home.
    EXPECT_TRUE(QFile::exists(first.base() + "/config/autostart/korvane.desktop"));
    EXPECT_TRUE(QFile::exists(first.base() + "/data/applications/korvane-server.desktop"));
    EXPECT_TRUE(QDir(first.root() + "/Menu 1/Menu 12").exists());

    QProcess second;
    second.setProcessEnvironment(first.environment());
    // A second copy given the same home and port must end at once with code 0 and print nothing on
    // either stream.
    second.start(KorvaneProcess::binary(), {"--no-gui", "--home", first.home(), "--port", QString::number(first.port())});
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(second.readAllStandardError().isEmpty());

    ::kill(pid_t(first.process().processId()), SIGTERM);
    ASSERT_TRUE(first.process().waitForFinished(5000));
    EXPECT_EQ(first.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.process().exitCode(), 0);
}

TEST(Program, BadOptionsAreRefusedBeforeAnythingIsWritten)
{
    QTemporaryDir dir;
    // A port that is not a number, a port above 65535 and a negative idle timeout. Each must exit
    // with code 2 and a message, before the home or the autostart entry exists.
    for (const QStringList& bad : {QStringList{"--port", "abc"}, QStringList{"--port", "70000"},
                                   QStringList{"--idle-timeout", "-1"}}) {
        QProcess p;
        p.setProcessEnvironment(isolated_environment(dir.path()));
        p.start(KorvaneProcess::binary(), QStringList{"--no-gui", "--home", dir.path() + "/h"} + bad);
        ASSERT_TRUE(p.waitForFinished(5000));
        EXPECT_EQ(p.exitCode(), 2) << bad.join(' ').toStdString();
        EXPECT_FALSE(p.readAllStandardError().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(dir.path() + "/h")) << bad.join(' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.path() + "/config/autostart/korvane.desktop"));
    }
}

TEST(Program, NoFreePortSaysSoAndNamesTheOption)
{
    QTemporaryDir dir;
    QProcess p;
    p.setProcessEnvironment(isolated_environment(dir.path()));
    // 65535 is the last port: only one try, on a port we hold.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(65535);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0)
        GTEST_SKIP() << "port 65535 is in use here";
    p.start(KorvaneProcess::binary(), {"--no-gui", "--home", dir.path() + "/h", "--port", "65535"});
    ASSERT_TRUE(p.waitForFinished(5000));
    // With no later port to try, the program must fail and name --port in its message.
    EXPECT_NE(p.exitCode(), 0);
    const QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(err.contains("--port")) << err.toStdString();
    ::close(fd);
}

namespace {

// Starts the program (windows wanted: no --no-gui) in `env` and waits for its
// port line. Returns the output; `stderrOut` gets standard error.
QByteArray start_and_wait(QProcess& p, const QProcessEnvironment& env, const QString& home, QByteArray* stderrOut)
{
    p.setProcessEnvironment(env);
    p.start(KorvaneProcess::binary(), {"--home", home, "--camera", "none", "--port",
                                       QString::number(KorvaneProcess::free_port())});
    QByteArray out;
    // An empty output tells the caller the process never started. Otherwise the loop stops at the
    // port line, after 15 s, or when the process ends.
    if (!p.waitForStarted(5000))
        return out;
    QDeadlineTimer deadline(15000);
    while (!out.contains("(port ") && !deadline.hasExpired() && p.state() == QProcess::Running) {
        p.waitForReadyRead(200);
        out += p.readAllStandardOutput();
    }
    *stderrOut += p.readAllStandardError();
    return out;
}

QString exe_of(const QProcess& p)
{
    // The binary the process runs now, read from /proc, so a handover to another binary shows.
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(p.processId())).symLinkTarget();
}

// A socket file left behind by an X server that is gone: the name exists,
// nobody listens.
bool make_stale_socket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(a.sun_path, name.constData(), size_t(name.size()));
    // Binding creates the socket file. Closing the socket without removing the file leaves the
    // name with nobody listening.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A display number with no X server on this machine: no socket file, no
// abstract socket and no TCP listener.
int unused_display()
{
    // Starts at 4000 plus the pid modulo 1000, so parallel runs begin at different numbers; pid
    // 12345 starts at 4345. Numbers that already have a socket file are skipped.
    for (int n = 4000 + int(::getpid() % 1000);; ++n) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            continue;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray name = "/tmp/.X11-unix/X" + QByteArray::number(n);
        // sun_path[0] stays zero, which makes this an abstract socket name, and the length counts
        // only the bytes used.
        std::memcpy(a.sun_path + 1, name.constData(), size_t(name.size()));
        const bool listening = ::connect(fd, reinterpret_cast<sockaddr*>(&a),
                                         socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0;
        ::close(fd);
        // A failed connect to the abstract name means no server listens there.
        if (!listening)
            return n;
    }
}

} // namespace

TEST(Program, AStaleDisplayIsServedWithoutWindows)
{
    // The usual place of X sockets; made as an X server makes it when this
    // machine has none.
    QDir().mkpath("/tmp/.X11-unix");
    ::chmod("/tmp/.X11-unix", 01777);
    const int stale = unused_display();
    const QString staleSocket = QStringLiteral("/tmp/.X11-unix/X%1").arg(stale);
    const bool haveStaleSocket = make_stale_socket(staleSocket);
    // A number past the one taken by the stale socket, with no socket file and no listener.
    const int none = unused_display() + 1;
    const int tcpPort = KorvaneProcess::free_port();

    struct Row { const char* what; QString display; };
    std::vector<Row> rows{{"no X server at all", QStringLiteral(":%1").arg(none)},
                          {"nothing on the TCP port", QStringLiteral("127.0.0.1:%1.0").arg(tcpPort - 6000)}};
    if (haveStaleSocket)
        rows.push_back({"a socket file left behind", QStringLiteral(":%1").arg(stale)});
    for (const Row& row : rows) {
        QTemporaryDir dir;
        QProcessEnvironment env = isolated_environment(dir.path());
        env.insert("DISPLAY", row.display);
        QProcess p;
        QByteArray err;
        const QByteArray out = start_and_wait(p, env, dir.path() + "/h", &err);
        ASSERT_TRUE(out.contains("(port ")) << row.what << ": " << out.toStdString() << err.toStdString()
                                            << " exit " << p.exitCode();
        // In each case the plain program must keep running instead of handing over, say the
        // display does not answer, serve files and end normally on SIGTERM.
        EXPECT_TRUE(exe_of(p).endsWith("/korvane")) << row.what << ": " << exe_of(p).toStdString();
        EXPECT_TRUE(err.contains("does not answer")) << row.what << ": " << err.toStdString();
        EXPECT_TRUE(err.contains("serving without windows")) << row.what;
        const int port = out.mid(out.indexOf("(port ") + 6).split(')').first().toInt();
        write(dir.path() + "/h/YourWebSite/here.txt", "still serving");
        EXPECT_TRUE(exchange(port, get("/here.txt")).reply.endsWith("still serving")) << row.what;
        p.terminate();
        EXPECT_TRUE(p.waitForFinished(5000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << row.what;
        EXPECT_EQ(p.exitCode(), 0) << row.what;
    }
    if (haveStaleSocket)
        QFile::remove(staleSocket);
}

TEST(Program, ADisplayThatAnswersGetsTheWindows)
{
    // A real X server on a display number nobody else uses here (other
    // programs' X servers may require authorisation that this one does not).
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    QProcess xvfb;
    int display = 0;
    for (int attempt = 0; attempt < 5 && display == 0; ++attempt) {
        // Each retry moves seven display numbers on, in case the chosen one is taken between the
        // check and Xvfb's start.
        const int n = unused_display() + attempt * 7;
        xvfb.start("Xvfb", {QStringLiteral(":%1").arg(n), "-nolisten", "tcp", "-screen", "0", "800x600x24"});
        ASSERT_TRUE(xvfb.waitForStarted(5000));
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        const auto answers = [&socket] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            const QByteArray name = QFile::encodeName(socket);
            std::memcpy(a.sun_path, name.constData(), size_t(name.size()));
            const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            return ok;
        };
        // The display is ready when its socket accepts a connection while Xvfb still runs. An Xvfb
        // that has ended fails this attempt, and the loop tries the next number.
        if (poll_until([&] { return xvfb.state() != QProcess::Running || answers(); }, 10000)
            && xvfb.state() == QProcess::Running)
            display = n;
        else
            xvfb.waitForFinished(2000);
    }
    ASSERT_NE(display, 0) << xvfb.readAllStandardError().toStdString();
    const QByteArray number = QByteArray::number(display) + "\n";

    QTemporaryDir dir;
    QProcessEnvironment env = isolated_environment(dir.path());
    // `number` ends in a newline, and trimmed() removes it before it goes into DISPLAY.
    env.insert("DISPLAY", ":" + QString::fromLatin1(number.trimmed()));
    QProcess p;
    QByteArray err;
    const QByteArray out = start_and_wait(p, env, dir.path() + "/h", &err);
    ASSERT_TRUE(out.contains("(port ")) << out.toStdString() << err.toStdString();
    // A display that answers must lead to the desktop build, with no message about serving without
    // windows.
    EXPECT_TRUE(exe_of(p).endsWith("/korvane-desktop")) << exe_of(p).toStdString();
    EXPECT_FALSE(err.contains("serving without windows")) << err.toStdString();
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(5000));
    xvfb.terminate();
    xvfb.waitForFinished(5000);
}

namespace {

// The process ids of running programs whose command line holds `text`.
std::vector<qint64> pids_with_argument(const QByteArray& text)
{
    std::vector<qint64> pids;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile cmdline("/proc/" + entry + "/cmdline");
        // cmdline holds the arguments separated by NUL bytes. A pid matches only when one whole
        // argument equals `text`.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(text))
            pids.push_back(pid);
    }
    return pids;
}

} // namespace

TEST(Program, StartEntriesKeepTheHomeAndPortGiven)
{
    // A home folder whose name needs every kind of quoting of an Exec line.
    const QString homeName = QString::fromUtf8("my home $HOME \"q\" `x` 100% back\\slash caf\u00e9");
    KorvaneProcess first({}, 0, homeName);
    ASSERT_TRUE(first.started()) << first.output().toStdString();
    const int port = first.port();
    const QString entry = first.base() + "/config/autostart/korvane.desktop";
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains(" --home \"")) << text.toStdString();
    EXPECT_TRUE(text.contains(" --port " + QByteArray::number(port) + "\n")) << text.toStdString();
    QFile folderEntry(first.base() + "/data/applications/korvane-server.desktop");
    ASSERT_TRUE(folderEntry.open(QIODevice::ReadOnly));
    const QByteArray folderText = folderEntry.readAll();
    // Returns the text from "\nExec=" up to the next newline, with the leading newline included.
    const auto execLine = [](const QByteArray& t) {
        const qsizetype at = t.indexOf("\nExec=");
        return t.mid(at, t.indexOf('\n', at + 1) - at);
    };
    // The folder entry runs the same command with the chosen folder.
    EXPECT_EQ(execLine(folderText), execLine(text) + " %f");
    // The program is stopped so that the copy the entry starts can take the same port.
    ASSERT_TRUE(first.stop());

    // The desktop's own launcher reads the entry as a session would at log-on.
    const QString gio = QStandardPaths::findExecutable("gio");
    if (gio.isEmpty())
        GTEST_SKIP() << "gio is not installed to launch the entry";
    write(first.root() + "/marker.txt", "same home");
    QProcess launcher;
    launcher.setProcessEnvironment(first.environment());
    // gio runs the entry's Exec line in the same isolated environment; the test passes only if the
    // quoted home arrives intact.
    launcher.start(gio, {"launch", entry});
    ASSERT_TRUE(launcher.waitForFinished(10000));
    EXPECT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();
    bool served = false;
    const bool answered = poll_until([&] {
        served = exchange(port, get("/marker.txt"), 1000).reply.endsWith("same home");
        return served;
    }, 15000);
    EXPECT_TRUE(answered) << "the program started from the entry serves the same home on the same port";
    // End the program the launcher started (found by its home argument).
    const std::vector<qint64> pids = pids_with_argument(QFile::encodeName(first.home()));
    EXPECT_EQ(pids.size(), 1u);
    for (qint64 pid : pids) {
        ::kill(pid_t(pid), SIGTERM);
        poll_until([pid] { return !QFileInfo::exists(QStringLiteral("/proc/%1/cmdline").arg(pid))
                                  || QFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).size() == 0; }, 5000);
    }
}

TEST(Program, ServesTheFolderGivenOnTheCommandLine)
{
    // What the file manager's "korvane server" entry does: the folder chosen
    // is served, by a copy of its own beside the one serving the home.
    QTemporaryDir folder;
    write(folder.path() + "/Chosen.txt", "from the chosen folder");
    KorvaneProcess home;
    ASSERT_TRUE(home.started()) << home.output().toStdString();
    // The same home as the running copy plus a folder argument, so a second copy starts and serves
    // that folder.
    KorvaneProcess chosen({"--home", home.home(), "--camera", "none", folder.path()});
    ASSERT_TRUE(chosen.started()) << chosen.output().toStdString();
    EXPECT_TRUE(chosen.output().contains("serves " + QFile::encodeName(folder.path()))) << chosen.output().toStdString();
    EXPECT_TRUE(exchange(chosen.port(), get("/chosen.txt")).reply.endsWith("from the chosen folder"));
    // The chosen folder already exists, so no sample tree may be added to it.
    EXPECT_FALSE(QFileInfo::exists(folder.path() + "/Menu 1")) << "an existing folder gets no sample tree";
    // A path that is not a folder is refused before anything starts.
    QProcess bad;
    bad.setProcessEnvironment(home.environment());
    // A file given in place of a folder must give exit code 2 and "is not a folder".
    bad.start(KorvaneProcess::binary(), {"--no-gui", "--home", home.home(), folder.path() + "/Chosen.txt"});
    ASSERT_TRUE(bad.waitForFinished(10000));
    EXPECT_EQ(bad.exitCode(), 2);
    EXPECT_TRUE(bad.readAllStandardError().contains("is not a folder"));
}

// Answers of small files kept by request line: the server in this process
// over real sockets, on real folders, asked again after each kind of change.
#include "server/file_answers.h"
#include "server/vyx_server.h"
#include "server/web_auth.h"

#include "loopback.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace korvane;
using namespace korvane::server;
using korvane::server::test::connect_to;
using korvane::server::test::free_port;
using korvane::server::test::read_while_serving;
using korvane::server::test::send_all;

namespace {

struct KeptAnswers : ::testing::Test {
    QTemporaryDir tmp;
    core::Settings settings{tmp.filePath("settings.conf")};
    std::unique_ptr<Vyx_Server> server;
    QString log;
    QString root;

    void SetUp() override
    {
        Vyx_Server::Options o;
        o.home = tmp.path() + "/home";
        o.firstPort = free_port();
        o.address = QHostAddress::LocalHost;
        QDir().mkpath(o.home);
        server = std::make_unique<Vyx_Server>(settings, ServerHooks{}, o);
        QObject::connect(server.get(), &Vyx_Server::logAppended, [this](const QString& t) { log += t; });
        ASSERT_TRUE(server->btn_server_Click()) << server->lastError().toStdString();
        root = o.home + "/YourWebSite";
    }

    // The whole answer to `request`, read while the server runs.
    QByteArray ask(const QByteArray& request)
    {
        const int fd = connect_to(server->PortServeur());
        if (fd < 0)
            return {};
        send_all(fd, request);
        bool closed = false;
        const QByteArray out = read_while_serving(fd, 5000, &closed);
        ::close(fd);
        return out;
    }
    QByteArray body(const QByteArray& path, const QByteArray& headers = {})
    {
        const QByteArray reply = ask("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
        return reply.mid(reply.indexOf("\r\n\r\n") + 4);
    }
};

} // namespace

TEST(RepeatableLine, OnlyWhatTheLineAloneDecides)
{
    const struct {
        const char* request;
        const char* line; // nullptr: not repeatable
    } rows[] = {
        {"GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n", "GET /a.txt HTTP/1.1"},
        {"GET /Menu%201/a.txt HTTP/1.0\r\n\r\n", "GET /Menu%201/a.txt HTTP/1.0"},
        {"GET /a.txt?x=1 HTTP/1.1\r\n\r\n", nullptr},          // a query
        {"GET /%C3%A9.txt HTTP/1.1\r\n\r\n", nullptr},         // an accented letter, replaced request-wide
        {"HEAD /a.txt HTTP/1.1\r\n\r\n", nullptr},             // not a GET
        {"GET /a.txt\r\n\r\n", nullptr},                       // no version
        {"GET /a.txt HTTP/2.0\r\n\r\n", nullptr},
        {"GET /a.txt HTTP/1.1", nullptr},                      // no line end
        {"GET /a\tb.txt HTTP/1.1\r\n\r\n", nullptr},           // a control character
        {"GET /post.txt HTTP/1.1\r\n\r\n", nullptr},           // read as a POST
        {"GET /x HTTP/1.1\r\nPost: 1\r\n\r\n", nullptr},       // "post" within the first bytes
        {"GET /abcdefgh.txt HTTP/1.1\r\nPost: 1\r\n\r\n", "GET /abcdefgh.txt HTTP/1.1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        const std::optional<std::string_view> line = repeatable_line(row.request);
        if (row.line) {
            ASSERT_TRUE(line.has_value());
            EXPECT_EQ(*line, row.line);
        } else {
            EXPECT_FALSE(line.has_value());
        }
    }
    const std::string longLine = "GET /" + std::string(FileAnswers::kMaxLine, 'a') + " HTTP/1.1\r\n\r\n";
    EXPECT_FALSE(repeatable_line(longLine).has_value());
}

// Each row asks for a file until its answer is kept, changes something on
// its way, and asks again: the answer must be what a fresh mapping gives.
TEST_F(KeptAnswers, FollowEveryChangeOnTheWay)
{
    const QString outside = tmp.path() + "/outside";
    const struct {
        const char* name;
        const char* file;    // under the root, written with "before"
        const char* request; // the path asked for
        std::function<void()> change;
        QByteArray after;    // the body expected after the change; empty: anything but "before"
    } rows[] = {
        {"rewritten in place at the same size", "same.txt", "/same.txt",
         [&] {
             QFile f(root + "/same.txt");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("BEFORE");
         },
         "BEFORE"},
        // The stamp of the file found first does not move: only the watch
        // on its folder sees that a better-matching name came.
        {"a name matching exactly appears beside it", "Case/Name.txt", "/case/name.txt",
         [&] { write_test_file(root + "/Case/name.txt", "exact!"); }, "exact!"},
        {"a folder on the way moved out of the tree and linked back", "away/file.txt", "/away/file.txt",
         [&] {
             ASSERT_TRUE(QDir().rename(root + "/away", outside));
             ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(root + "/away").constData()),
                       0);
         },
         {}},
        {"removed", "gone.txt", "/gone.txt", [&] { QFile::remove(root + "/gone.txt"); }, {}},
    };
    QStringList paths;
    for (const auto& row : rows) {
        paths << root + "/" + row.file;
        write_test_file(paths.back(), "before");
    }
    wait_until_settled(paths);

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(body(row.request), "before");
        EXPECT_EQ(body(row.request), "before");
        ASSERT_GT(server->keptAnswers(), 0u) << "the answer was not kept: the row proves nothing";
        row.change();
        const QByteArray after = body(row.request);
        if (row.after.isEmpty())
            EXPECT_NE(after, "before");
        else
            EXPECT_EQ(after, row.after);
    }
}

TEST_F(KeptAnswers, APasswordSetAfterwardsIsAskedFor)
{
    write_test_file(root + "/open.txt", "before");
    wait_until_settled({root + "/open.txt"});
    EXPECT_EQ(body("/open.txt"), "before");
    EXPECT_EQ(body("/open.txt"), "before");
    ASSERT_GT(server->keptAnswers(), 0u);

    ASSERT_TRUE(settings.setValue("WebPassword", WebAuth::hash_password("secret")));
    const QByteArray reply = ask("GET /open.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(reply.startsWith("HTTP/1.0 401")) << reply.left(80).toStdString();
    EXPECT_FALSE(reply.endsWith("before"));
}

// A name that is not under the root is looked for beside the referring
// page: the same request line then leads to different files.
TEST_F(KeptAnswers, AnAnswerFoundBesideTheReferringPageIsNotKept)
{
    write_test_file(root + "/one/b.txt", "from one");
    write_test_file(root + "/two/b.txt", "from two");
    wait_until_settled({root + "/one/b.txt", root + "/two/b.txt"});
    EXPECT_EQ(body("/b.txt", "Referer: http://127.0.0.1/one\r\n"), "from one");
    EXPECT_EQ(body("/b.txt", "Referer: http://127.0.0.1/one\r\n"), "from one");
    EXPECT_EQ(body("/b.txt", "Referer: http://127.0.0.1/two\r\n"), "from two");
    EXPECT_EQ(server->keptAnswers(), 0u);
}

TEST_F(KeptAnswers, AKeptAnswerIsLoggedAsAnyOther)
{
    write_test_file(root + "/Menu 1/logged.txt", "before");
    wait_until_settled({root + "/Menu 1/logged.txt"});
    log.clear();
    EXPECT_EQ(body("/menu%201/logged.txt"), "before");
    const QString first = log;
    log.clear();
    EXPECT_EQ(body("/menu%201/logged.txt"), "before");
    ASSERT_GT(server->keptAnswers(), 0u);
    // The path, then the opening and the closing line of the connection, in
    // that order; only the connection number and the port differ.
    const QRegularExpression shape(QStringLiteral(R"(^\r\n /[^\r]*/menu 1/logged\.txt\r\n (\d+)openned : [^\r]* from )"
                                                  R"(127\.0\.0\.1:\d+\r\n \1closed : [^\r]* from 127\.0\.0\.1:\d+$)"));
    EXPECT_TRUE(shape.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(shape.match(log).hasMatch()) << log.toStdString();
}

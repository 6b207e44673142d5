// A server that is not on port 801 (an ordinary user's 8001, or a port of a
// test): its links lead back to it, relative links work with the Referer
// that browsers send, and HEAD gets the header block of the GET answer.
#include "korvane_process.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    // Parent folders are made first, so a file can be placed directly in a new folder such as
    // "Menu 1".
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// One program serves every test of the suite. It is started once in SetUpTestSuite and deleted in
// TearDownTestSuite, so the files written there are seen by all the tests.
class Links : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_korvane = new KorvaneProcess();
        ASSERT_TRUE(s_korvane->started()) << s_korvane->output().toStdString();
        // Port 801 is ruled out so that a link naming the listening port can be told apart from
        // one naming 801.
        ASSERT_NE(s_korvane->port(), 801);
        write(s_korvane->root() + "/Menu 1/Photo.JPG", "not really a jpeg");
        write(s_korvane->root() + "/Menu 2/notes.txt", "twelve bytes");
    }
    static void TearDownTestSuite()
    {
        delete s_korvane;
        s_korvane = nullptr;
    }
    static int port() { return s_korvane->port(); }
    // Each header passed in must end with \r\n. The blank line that closes the request is added
    // here.
    static QByteArray get(const QByteArray& path, const QByteArray& headers = {})
    {
        return exchange(port(), "GET " + path + " HTTP/1.0\r\n" + headers + "\r\n").reply;
    }
    static KorvaneProcess* s_korvane;
};
KorvaneProcess* Links::s_korvane = nullptr;

TEST_F(Links, RefreshLinkNamesTheListeningPort)
{
    for (const QByteArray path : {"/", "/menu%201/"}) {
        const QByteArray page = get(path);
        ASSERT_TRUE(page.startsWith("HTTP/1.0 200 OK")) << path.constData();
        // The refresh link must carry the real port: ":<port>/" followed directly by the refresh
        // picture.
        const QByteArray link = ":" + QByteArray::number(port()) + "/\"><img src=\"Vyx_refresh.gif\"";
        EXPECT_TRUE(page.contains(link)) << path.constData();
        EXPECT_FALSE(page.contains(":801/")) << path.constData();
    }
}

TEST_F(Links, RefererIsDecodedForRelativeLinks)
{
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(port());
    struct Case {
        const char* what;
        QByteArray referer;
        bool found;
    } cases[] = {
        {"escaped as browsers send it", base + "/menu%201/", true},
        {"a literal space", base + "/menu 1/", true},
        {"escaped, another case", base + "/Menu%201/", true},
        {"a folder without the file", base + "/menu%202/", false},
        {"an escape that does not decode", base + "/menu%2", false},
    };
    // Each case asks for /photo.jpg at the top level. The file is found only when the Referer's
    // folder, once decoded, matches "Menu 1" in any letter case. Menu 2 and an escape that does
    // not decode give no file.
    for (const Case& c : cases) {
        const QByteArray reply = get("/photo.jpg", "Host: 127.0.0.1:" + QByteArray::number(port()) + "\r\nReferer: "
                                                       + c.referer + "\r\n");
        EXPECT_EQ(reply.endsWith("not really a jpeg"), c.found) << c.what;
    }
}

TEST_F(Links, HeadGetsTheHeaderBlockOfTheGetAnswer)
{
    for (const QByteArray path : {"/menu%202/notes.txt", "/", "/vyx_1.gif", "/missing.txt", "/get.txt"}) {
        const QByteArray full = get(path);
        const qsizetype end = full.indexOf("\r\n\r\n");
        ASSERT_GT(end, 0) << path.constData();
        const Exchange head = exchange(port(), "HEAD " + path + " HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(head.closedByServer) << path.constData();
        // For each path, including a missing file, the HEAD reply must equal the GET reply up to
        // and including the blank line (end + 4 bytes), with no body after it.
        EXPECT_EQ(head.reply, full.left(end + 4)) << path.constData();
    }
}

} // namespace

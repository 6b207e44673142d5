// HttpGetText, the address registration and the webcam page against a
// scripted peer on 127.0.0.1 (answers a real service cannot be made to give).
#include "scripted_http.h"

#include "publish/connection.h"
#include "publish/http_text.h"
#include "publish/presence.h"
#include "publish/webcam_page.h"

#include "core/program_state.h"
#include "core/settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::publish;

namespace {

// Each test starts from a fresh program state and a connection test that reports the `online`
// flag, so rows can switch between on line and off line. TearDown removes the hook so no later
// test calls into a destroyed fixture.
struct Fixture : ::testing::Test {
    void SetUp() override
    {
        core::state() = core::ProgramState{};
        set_connection_test([this] { return online; });
    }
    void TearDown() override { set_connection_test({}); }

    // Fetches a URL through HttpGetText and waits up to 15 s for the callback; `limitMs` is passed
    // through as the request's own time limit.
    std::optional<QString> get(const QString& url, int limitMs = kHttpLimitMs)
    {
        bool done = false;
        std::optional<QString> text;
        HttpGetText(network, url, [&](std::optional<QString> t) {
            done = true;
            text = std::move(t);
        }, limitMs);
        // A callback run before HttpGetText returns fails here: the answer is expected only once
        // the event loop runs.
        EXPECT_FALSE(done) << "the answer must come from the event loop";
        EXPECT_TRUE(wait_until([&] { return done; }, 15000));
        return text;
    }

    bool online = true;
    QNetworkAccessManager network;
    ScriptedHttp peer;
    QTemporaryDir dir;
};

} // namespace

using HttpGetTextTest = Fixture;

TEST_F(HttpGetTextTest, SendsTheOneHeaderAndReadsBytesAsWindows1252)
{
    // The peer's nine bytes hold a Windows-1252 letter, the euro sign at 0x80, and 0x9D, which the
    // expected text keeps as the control character U+009D.
    peer.answer = [](const ScriptedHttp::Request&) { return QByteArray("caf\xE9 \x80 \x9D;", 9); };
    const auto text = get("http://" + peer.host() + "/webcam/mon_adr_ip.php3");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, QString::fromUtf8("café € \xC2\x9D;"));
    ASSERT_EQ(peer.requests().size(), 1);
    EXPECT_EQ(peer.requests()[0].method, "GET");
    EXPECT_EQ(peer.requests()[0].target, "/webcam/mon_adr_ip.php3");
    // The content type is the one header checked for presence; the next line checks that no cookie
    // goes out.
    EXPECT_TRUE(peer.requests()[0].head.contains("\r\nContent-type: text/html; CHARSET=windows-1252"));
    EXPECT_FALSE(peer.requests()[0].head.toLower().contains("cookie"));
}

TEST_F(HttpGetTextTest, NothingWhenRefusedOrSilent)
{
    const int closed = ScriptedHttp().port(); // listened once, now free
    // A refused connection yields nullopt rather than an empty string.
    EXPECT_FALSE(get(QStringLiteral("http://127.0.0.1:%1/").arg(closed)));

    // A peer that never answers: the 400 ms limit must end the request, and the bounds allow 50 ms
    // of timer slack below and a wide margin above.
    peer.answer = [](const ScriptedHttp::Request&) { return std::nullopt; };
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(get("http://" + peer.host() + "/", 400));
    EXPECT_GE(t.elapsed(), 350);
    EXPECT_LT(t.elapsed(), 5000);
}

using RegisterAddressTest = Fixture;

TEST_F(RegisterAddressTest, AcceptedRefusedAndOffLine)
{
    core::Settings settings(dir.path() + "/k.conf");
    Hosts hosts;
    hosts.directory = peer.host();
    // Presence writes into this settings file and sends its requests to the peer as its directory
    // host.
    Presence presence(settings, network, hosts);
    // UserLogin stays "cam" in every row, so ImageWH is "cam:320:240" even where the login
    // argument is empty: that value follows the program state, not the argument.
    core::state().UserLogin = "cam";
    core::state().ImageWidth = 320;
    core::state().ImageHeight = 240;

    struct Row {
        const char* what;
        bool online;
        QByteArray reply;
        const char* login;
        int requests;
        const char* address;
    } rows[] = {
        {"192.0.2.10; is an address", true, "192.0.2.10;", "", 1, "192.0.2.10"},
        {"1.2.3.4; is too short, four times", true, "1.2.3.4;", "", 4, "127.0.0.1"},
        {"with a login", true, "82.64.3.7;xy", "cam", 1, "82.64.3.7"},
        {"off line asks nothing", false, "192.0.2.10;", "", 0, "127.0.0.1"},
    };
    for (const Row& r : rows) {
        // Each row sets the connection state, resets the address to one that no reply gives, and
        // counts requests against the peer's running total.
        online = r.online;
        core::state().CurrentIP = "82.1.1.1";
        const qsizetype before = peer.requests().size();
        // Captures the row by reference; the row outlives its requests because the loop waits for
        // completion before moving on.
        peer.answer = [&r](const ScriptedHttp::Request&) { return r.reply; };
        bool done = false;
        int reported = -1;
        // The connection is tied to `ctx`, which dies at the end of the iteration, so a signal
        // from a later row never writes to this row's `reported`.
        QObject ctx;
        QObject::connect(&presence, &Presence::registered, &ctx, [&](const QString&, int n) { reported = n; });
        presence.RegisterAddress(r.login, [&] { done = true; });
        ASSERT_TRUE(wait_until([&] { return done; })) << r.what;
        EXPECT_EQ(core::state().CurrentIP, r.address) << r.what;
        EXPECT_EQ(peer.requests().size() - before, r.requests) << r.what;
        // `registered` reports how many requests were made, including 0 off line.
        EXPECT_EQ(reported, r.requests) << r.what;
        EXPECT_EQ(settings.value("IP"), r.address) << r.what;
        EXPECT_EQ(settings.value("ImageWH"), "cam:320:240") << r.what;
        // The target tells the two forms apart: with a login the width and height go in the query,
        // without one the bare address script is asked.
        if (r.requests > 0) {
            EXPECT_EQ(peer.requests().last().target,
                      *r.login ? QByteArray("/webcam/adr_ip.php3?username=cam&W=320&H=240")
                               : QByteArray("/webcam/mon_adr_ip.php3"))
                << r.what;
        }
    }
}

TEST_F(RegisterAddressTest, ASecondCallJoinsTheRunningOne)
{
    core::Settings settings(dir.path() + "/k.conf");
    Hosts hosts;
    hosts.directory = peer.host();
    Presence presence(settings, network, hosts);
    peer.answer = [](const ScriptedHttp::Request&) { return QByteArray("192.0.2.10;"); };
    // The 200 ms delay keeps the first request running when the second call arrives, so the second
    // waits for it instead of sending its own.
    peer.delayMs = 200;
    int done = 0;
    presence.RegisterAddress("", [&] { ++done; });
    presence.RegisterAddress("", [&] { ++done; });
    // Both callbacks must run once the single reply arrives.
    ASSERT_TRUE(wait_until([&] { return done == 2; }));
    EXPECT_EQ(peer.requests().size(), 1);
}

using ShowWebcamPageTest = Fixture;

TEST_F(ShowWebcamPageTest, LocalPageAndShortcutOffLine)
{
    // The local page goes into YourWebSite under the context's folder, which the test creates
    // beforehand.
    QDir().mkpath(dir.path() + "/YourWebSite");
    QStringList opened;
    // Context: base folder, default hosts, local server port 801, no user template, and an opener
    // that records each address.
    WebcamPageContext ctx{dir.path(), Hosts{}, 801, {}, [&](const QString& p) { opened << p; }};
    // Off line, ShowWebcamPage writes a local page and opens it through the local server.
    online = false;

    // The login names the page file, and a login that would lead outside the folder ("../x") falls
    // back to the default name. A zero size means the webcam is off.
    struct Row {
        const char* what;
        const char* login;
        qint16 width, height;
        const char* file;
        bool live;
    } rows[] = {
        {"webcam on, no login", "", 320, 240, "qelta.html", true},
        {"webcam off, no login", "", 0, 0, "qelta.html", false},
        {"webcam on, login", "cam", 320, 240, "cam.html", true},
        {"a login naming a path", "../x", 320, 240, "qelta.html", true},
    };
    for (const Row& r : rows) {
        core::state().UserLogin = r.login;
        core::state().ImageWidth = r.width;
        core::state().ImageHeight = r.height;
        QString page;
        ASSERT_EQ(ShowWebcamPage(page, ctx), WebcamPageResult::Opened) << r.what;
        const QString expected = QStringLiteral("http://127.0.0.1:801/") + r.file;
        EXPECT_EQ(page, expected) << r.what;
        EXPECT_EQ(opened.last(), expected) << r.what;
        QFile html(dir.path() + "/YourWebSite/" + r.file);
        ASSERT_TRUE(html.open(QIODevice::ReadOnly)) << r.what;
        const QByteArray text = html.readAll();
        EXPECT_EQ(text.contains("No webcam turn on"), !r.live) << r.what;
        // Served by our own server: the pictures are named from its root,
        // which the browser resolves against the page's own address.
        EXPECT_EQ(text.contains("src=\"/stream.mjpg\""), r.live) << r.what;
        EXPECT_EQ(text.contains("still = '/qelta.jpg'"), r.live) << r.what;
        EXPECT_FALSE(text.contains("http://127.0.0.1:801/")) << r.what;
        // Checks the premise: the root-relative stream path resolves against the page address to
        // the server's own stream.
        EXPECT_EQ(QUrl(expected).resolved(QUrl("/stream.mjpg")), QUrl("http://127.0.0.1:801/stream.mjpg"));
        // Every generated page ends with the closing tag and two CRLFs.
        EXPECT_TRUE(text.endsWith("</HTML>\r\n\r\n")) << r.what;
        // The shortcut file is rewritten on each call to name the page just opened.
        QFile url(dir.path() + "/qelta.url");
        ASSERT_TRUE(url.open(QIODevice::ReadOnly));
        EXPECT_EQ(url.readAll(), internet_shortcut(expected)) << r.what;
    }
    // The "../x" row must not have created a file outside YourWebSite.
    EXPECT_FALSE(QFile::exists(dir.path() + "/x.html"));
}

TEST_F(ShowWebcamPageTest, TheLocalPageNamesOnlyItsOwnServerRelatively)
{
    QDir().mkpath(dir.path() + "/YourWebSite");
    // A template of the user's own, on a server that had to take port 8001:
    // addresses of this server become relative, any other stays as it is.
    const QString templ = "<P><APPLET code=\"javacam.class\" codebase=\"http://127.0.0.1:801/\"></APPLET>"
                          "<IMG src=\"http://127.0.0.1:801/smallqelta.jpg\"><A href=\"http://maker.example:801/x\">x</A>"
                          "<IMG src=\"http://127.0.0.1/qelta.jpg\">";
    // The context has port 8001 while the template names port 801. No opener is given, so the call
    // must manage without one.
    WebcamPageContext ctx{dir.path(), Hosts{}, 8001, templ, {}};
    online = false;
    core::state().UserLogin = "";
    core::state().ImageWidth = 320;
    core::state().ImageHeight = 240;
    QString page;
    ASSERT_EQ(ShowWebcamPage(page, ctx), WebcamPageResult::Opened);
    EXPECT_EQ(page, "http://127.0.0.1:8001/qelta.html");
    QFile html(dir.path() + "/YourWebSite/qelta.html");
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    EXPECT_EQ(html.readAll(), "<P><APPLET code=\"javacam.class\" codebase=\"/\"></APPLET><IMG src=\"/smallqelta.jpg\">"
                              "<A href=\"http://maker.example:801/x\">x</A><IMG src=\"http://127.0.0.1/qelta.jpg\">\r\n");
    // The template as the user copies it elsewhere keeps its full addresses.
    EXPECT_TRUE(webcam_page_html(CodeHTML(), "82.64.3.7", 801, true).contains("src=\"http://82.64.3.7:801/stream.mjpg\""));
}

TEST_F(ShowWebcamPageTest, OnLinePagesAndNothingOffLineWithAnAddress)
{
    QStringList opened;
    Hosts hosts;
    hosts.webcamSite = "127.0.0.1:9";
    WebcamPageContext ctx{dir.path(), hosts, 801, {}, [&](const QString& p) { opened << p; }};
    core::state().CurrentIP = "82.64.3.7";
    core::state().ImageWidth = 320;
    core::state().ImageHeight = 240;

    QString page;
    // On line with an empty `page`, the web site's viewer address is opened, carrying the current
    // address and picture size.
    ShowWebcamPage(page, ctx);
    EXPECT_EQ(opened.last(), "http://127.0.0.1:9/webcam/javacam.php3?ip=82.64.3.7&W=320&H=240");
    core::state().UserLogin = "cam";
    // With a login, the login's own page on the web site is opened instead.
    ShowWebcamPage(page, ctx);
    EXPECT_EQ(opened.last(), "http://127.0.0.1:9/webcam/sites/cam.php3");
    page = "http://maker.example/";
    // A page already set is opened as it is, and no local page is written for the login.
    ShowWebcamPage(page, ctx);
    EXPECT_EQ(opened.last(), "http://maker.example/");
    EXPECT_FALSE(QFile::exists(dir.path() + "/YourWebSite/cam.html"));

    // The shortcut is removed first so its absence afterwards shows this call wrote none.
    QFile::remove(dir.path() + "/qelta.url");
    online = false;
    const qsizetype before = opened.size();
    // Off line with the address and page still set, nothing is opened, no shortcut is written, and
    // the current address falls back to 127.0.0.1.
    EXPECT_EQ(ShowWebcamPage(page, ctx), WebcamPageResult::Nothing);
    EXPECT_EQ(opened.size(), before);
    EXPECT_FALSE(QFile::exists(dir.path() + "/qelta.url"));
    EXPECT_EQ(core::state().CurrentIP, "127.0.0.1");
}

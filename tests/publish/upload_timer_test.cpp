// The upload timer against a scripted upload script on 127.0.0.1, with
// frames made in the test.
#include "scripted_http.h"

#include "publish/upload_timer.h"

#include "core/program_state.h"
#include "imaging/snapshots.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::publish;

namespace {

// Makes a w-by-h frame whose every byte is 90, sized from the pitch the frame type gives for that
// width, so the snapshot has real pixels to encode.
imaging::Frame grey_frame(int w, int h)
{
    imaging::Frame f;
    f.width = w;
    f.height = h;
    f.pitch = imaging::Frame::pitchFor(w);
    f.bytes = QByteArray(f.pitch * h, char(90));
    return f;
}

// The fields of a posted body, each value turned back from hexadecimal.
QMap<QString, QByteArray> fields_of(const QByteArray& body)
{
    QMap<QString, QByteArray> out;
    // Each pair splits at its first '=', so an '=' inside a value stays in it; a repeated key
    // keeps its last value, because QMap::insert replaces.
    for (const QByteArray& pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        out.insert(QString::fromLatin1(pair.left(eq)), QByteArray::fromHex(pair.mid(eq + 1)));
    }
    return out;
}

// Each test starts from a fresh program state with the login "cam", and from a peer that accepts
// posts to the upload script and answers "no" to any other target.
struct UploadTimerTest : ::testing::Test {
    void SetUp() override
    {
        // The state is global, so window state and image width set by an earlier test would
        // otherwise carry over.
        core::state() = core::ProgramState{};
        core::state().UserLogin = "cam";
        peer.answer = [](const ScriptedHttp::Request& r) -> std::optional<QByteArray> {
            return r.target == kUploadScript ? QByteArray("fichier cree:1:1") : QByteArray("no");
        };
    }
    // Points the upload host at the scripted peer and shortens the timer to 50 ms so that ticks
    // come quickly.
    std::unique_ptr<UploadTimer> make()
    {
        Hosts hosts;
        hosts.upload = peer.host();
        auto t = std::make_unique<UploadTimer>(snapshots, network, hosts);
        t->Timer2().setInterval(50);
        return t;
    }
    // Runs ticks until `n` of them ended.
    void ticks(UploadTimer& t, int n)
    {
        // Only ticks that end after the call are counted; ctx is destroyed on return, which drops
        // the connection before the counter goes out of scope.
        int count = 0;
        QObject ctx;
        QObject::connect(&t, &UploadTimer::tickDone, &ctx, [&](int) { ++count; });
        ASSERT_TRUE(wait_until([&] { return count >= n; }, 20000));
    }

    QTemporaryDir home;
    // The snapshot source reads this member on every capture, so a test can reset or replace it
    // between ticks to make the camera vanish or come back.
    std::optional<imaging::Frame> frame = grey_frame(640, 480);
    // Members are built in declaration order, so home and frame exist before Snapshots is built
    // with them.
    imaging::Snapshots snapshots{home.path(), [this] { return frame; }};
    QNetworkAccessManager network;
    ScriptedHttp peer;
};

} // namespace

TEST_F(UploadTimerTest, PostsTheSnapshotEveryTickWhileVisible)
{
    auto t = make();
    ticks(*t, 3);
    // One post per tick while visible, whatever the outcome; at least three after three ticks.
    ASSERT_GE(peer.requests().size(), 3);
    const ScriptedHttp::Request& r = peer.requests().last();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, kUploadScript);
    EXPECT_TRUE(r.head.toLower().contains("content-type: application/x-www-form-urlencoded"));
    EXPECT_TRUE(r.body.startsWith("contenu=FFD8FF"));
    EXPECT_TRUE(r.body.contains("&remotepath=5C4344524F4D5C776562636"));
    // The field values are hex-encoded, so they are decoded here before they are compared with
    // plain text and with the file's bytes.
    const auto f = fields_of(r.body);
    EXPECT_EQ(f.value("remotepath"), "\\CDROM\\webcams\\webcams_upload\\");
    EXPECT_EQ(f.value("remotefilename"), "cam.jpg");
    QFile file(home.path() + "/qeltaHTTP.jpg");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.value("contenu"), file.readAll());
    // Visible: the outcome is cleared after each post.
    EXPECT_FALSE(t->LastUploadOK);
    EXPECT_TRUE(t->LastSnapshotOK);
}

// Without a login, ticks still run and end, but nothing is posted or written and the interval
// stays where make() set it.
TEST_F(UploadTimerTest, NoLoginPostsNothingAndKeepsTheInterval)
{
    core::state().UserLogin.clear();
    auto t = make();
    ticks(*t, 4);
    EXPECT_TRUE(peer.requests().isEmpty());
    EXPECT_EQ(t->Timer2().interval(), 50);
    EXPECT_FALSE(QFile::exists(home.path() + "/qeltaHTTP.jpg"));
}

// Five ticks with no frame and ImageWidth 0 give a single placeholder post: an unchanged situation
// is not posted again.
TEST_F(UploadTimerTest, PlaceholderOnceWhenNoFrameThenAgainAfterAChange)
{
    frame.reset();
    core::state().ImageWidth = 0;
    auto t = make();
    ticks(*t, 5);
    ASSERT_EQ(peer.requests().size(), 1);
    EXPECT_TRUE(peer.requests()[0].body.startsWith("contenu=" + placeholder_hex(0) + "&remotepath="));
    EXPECT_TRUE(t->LastUploadOK);

    // The camera comes back, minimised: posts until one succeeds.
    frame = grey_frame(320, 240);
    core::state().MainWindowState = 1;
    ticks(*t, 4);
    // Exactly one more post: while minimised, posting stops once a post succeeds.
    ASSERT_EQ(peer.requests().size(), 2);
    EXPECT_TRUE(peer.requests()[1].body.startsWith("contenu=FFD8FF"));

    // It goes again: the small placeholder for a small camera.
    frame.reset();
    // With ImageWidth 160, the placeholder chosen is placeholder_hex(160) instead of
    // placeholder_hex(0).
    core::state().ImageWidth = 160;
    ticks(*t, 4);
    ASSERT_EQ(peer.requests().size(), 3);
    EXPECT_TRUE(peer.requests()[2].body.startsWith("contenu=" + placeholder_hex(160) + "&"));
}

TEST_F(UploadTimerTest, MinimisedRetriesUntilTheScriptAccepts)
{
    core::state().MainWindowState = 1;
    // The first two answers refuse and every later one accepts; this reply starts with a capital F
    // while the default one does not, and both give success in these tests.
    int refusals = 2;
    peer.answer = [&](const ScriptedHttp::Request&) -> std::optional<QByteArray> {
        return refusals-- > 0 ? QByteArray("erreur:1:2") : QByteArray("Fichier cree:9:9");
    };
    auto t = make();
    ticks(*t, 6);
    // Three posts in six ticks: two refusals are retried, then success stops the posting.
    EXPECT_EQ(peer.requests().size(), 3);
    EXPECT_TRUE(t->LastUploadOK);
}

TEST_F(UploadTimerTest, IntervalGrowsWithASlowScriptButNotPastFiveSeconds)
{
    // A 700 ms reply makes the one tick slow, so the interval grows to at least 650 ms from 100
    // ms.
    peer.delayMs = 700;
    auto t = make();
    t->Timer2().setInterval(100);
    ticks(*t, 1);
    EXPECT_GE(t->Timer2().interval(), 650);
    EXPECT_LT(t->Timer2().interval(), 3000);
    const int grown = t->Timer2().interval();
    peer.delayMs = 0;
    ticks(*t, 2);
    EXPECT_EQ(t->Timer2().interval(), grown) << "the interval never shrinks";

    // 5300 ms is past the five-second bound, so this tick must leave the grown interval alone.
    peer.delayMs = 5300;
    ticks(*t, 1);
    EXPECT_EQ(t->Timer2().interval(), grown) << "a tick of more than 5 s changes nothing";
}

TEST_F(UploadTimerTest, TimerIsOffDuringThePost)
{
    peer.delayMs = 400;
    auto t = make();
    // From the request's arrival to the post's end the timer must be off.
    bool inFlight = false;
    bool sawActive = false;
    int posts = 0;
    QObject ctx;
    QObject::connect(t.get(), &UploadTimer::posted, &ctx, [&](bool) {
        inFlight = false;
        ++posts;
    });
    // Every 20 ms the probe marks a post as in flight when a new request has reached the peer;
    // posted clears the mark, and any active Timer2 while it is set fails the test.
    QTimer probe;
    qsizetype seen = 0;
    QObject::connect(&probe, &QTimer::timeout, &ctx, [&] {
        if (peer.requests().size() > seen) {
            seen = peer.requests().size();
            inFlight = true;
        }
        if (inFlight && t->Timer2().isActive())
            sawActive = true;
    });
    probe.start(20);
    ASSERT_TRUE(wait_until([&] { return posts >= 2; }));
    EXPECT_FALSE(sawActive);
}

TEST_F(UploadTimerTest, NoReplyWithinTheLimitFails)
{
    core::state().MainWindowState = 1;
    // std::nullopt means the peer never replies, so only the 300 ms request limit ends the post.
    peer.answer = [](const ScriptedHttp::Request&) { return std::nullopt; };
    auto t = make();
    t->requestLimitMs = 300;
    // Starts true so that only a posted(false) can make the expectation pass.
    bool outcome = true;
    QObject ctx;
    QObject::connect(t.get(), &UploadTimer::posted, &ctx, [&](bool ok) { outcome = ok; });
    ticks(*t, 1);
    EXPECT_FALSE(outcome);
    EXPECT_FALSE(t->LastUploadOK);
}

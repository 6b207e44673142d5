// The list download: an empty answer is asked again, up to 50 times, with
// `DirectoryBusy` held meanwhile; a cancelled download lets go at once.
#include "directory/list_download.h"

#include "core/program_state.h"
#include "scripted_http.h"

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::directory;

namespace {

// finished counts every emission, so a second emission would show up. answer keeps the text of the
// last one.
struct Outcome {
    int finished = 0;
    QString answer;
};

// The connection has no context object, so it lasts as long as download.
void watch(ListDownload& download, Outcome& outcome)
{
    QObject::connect(&download, &ListDownload::finished, [&outcome](const QString& answer) {
        ++outcome.finished;
        outcome.answer = answer;
    });
}

} // namespace

TEST(ListDownload, EmptyAnswersAreAskedAgain)
{
    ScriptedHttp peer;
    int asked = 0;
    peer.answer = [&asked](const ScriptedHttp::Request&) -> std::optional<QByteArray> {
        // `++asked < 3` gives two empty answers and then the real one, which means three requests
        // in all.
        return ++asked < 3 ? QByteArray() : QByteArray("x@@radios@@ A.asx @@tv@@ @@");
    };
    ListDownload download;
    Outcome outcome;
    watch(download, outcome);
    bool busyAtEachAttempt = true;
    // The hook runs before every attempt. The flag stays true only if DirectoryBusy was held at
    // each one.
    download.beforeAttempt = [&] { busyAtEachAttempt = busyAtEachAttempt && core::state().DirectoryBusy; };
    download.start("http://" + peer.host() + "/asx/asx.php3");
    // start sets DirectoryBusy before any event is processed.
    EXPECT_TRUE(core::state().DirectoryBusy);
    ASSERT_TRUE(wait_until([&] { return outcome.finished > 0; }));
    EXPECT_EQ(outcome.answer, "x@@radios@@ A.asx @@tv@@ @@");
    EXPECT_EQ(peer.requests().size(), 3);
    EXPECT_EQ(download.attempt(), 3);
    EXPECT_TRUE(busyAtEachAttempt);
    EXPECT_FALSE(core::state().DirectoryBusy);
    // The request target is the path alone, without the scheme or the host.
    EXPECT_EQ(peer.requests()[0].target, "/asx/asx.php3");
}

TEST(ListDownload, GivesUpAfterFiftyAttempts)
{
    ScriptedHttp peer;
    peer.answer = [](const ScriptedHttp::Request&) { return QByteArray(); };
    ListDownload download;
    Outcome outcome;
    watch(download, outcome);
    download.start("http://" + peer.host() + "/webcam/liste-sites.php3");
    // The long limit leaves room for all kListDownload::kAttempts attempts against a peer that
    // answers every time.
    ASSERT_TRUE(wait_until([&] { return outcome.finished > 0; }, 60000));
    EXPECT_EQ(outcome.finished, 1);
    // After the last empty answer, finished is emitted exactly once, with an empty answer.
    EXPECT_TRUE(outcome.answer.isEmpty());
    EXPECT_EQ(peer.requests().size(), ListDownload::kAttempts);
    EXPECT_FALSE(core::state().DirectoryBusy);
}

TEST(ListDownload, SilenceCountsAsAnEmptyAnswer)
{
    ScriptedHttp peer;
    int asked = 0;
    peer.answer = [&asked](const ScriptedHttp::Request&) -> std::optional<QByteArray> {
        if (++asked == 1)
            return std::nullopt; // no word at all: the time limit ends the attempt
        return QByteArray("answer@@");
    };
    ListDownload download;
    // The shortened time limit ends the silent first attempt after 300 ms, which then counts as an
    // empty answer.
    download.requestLimitMs = 300;
    Outcome outcome;
    watch(download, outcome);
    download.start("http://" + peer.host() + "/asx/asx.php3");
    ASSERT_TRUE(wait_until([&] { return outcome.finished > 0; }));
    EXPECT_EQ(outcome.answer, "answer@@");
    EXPECT_EQ(download.attempt(), 2);
}

TEST(ListDownload, CancelLetsGoAtOnce)
{
    ScriptedHttp peer;
    peer.answer = [](const ScriptedHttp::Request&) { return std::nullopt; };
    ListDownload download;
    Outcome outcome;
    watch(download, outcome);
    download.start("http://" + peer.host() + "/asx/asx.php3");
    ASSERT_TRUE(wait_until([&] { return peer.requests().size() == 1; }));
    EXPECT_TRUE(core::state().DirectoryBusy);
    download.cancel();
    EXPECT_FALSE(download.running());
    EXPECT_FALSE(core::state().DirectoryBusy);
    // The aborted request brings no answer and no further attempt.
    wait_until([] { return false; }, 300);
    EXPECT_EQ(outcome.finished, 0);
    EXPECT_EQ(peer.requests().size(), 1);
}

// DirectoryBusy is shared by every download and stays set until the last one ends. Destroying a
// running download releases its share, as cancel does.
TEST(ListDownload, BusyUntilTheLastDownloadEnds)
{
    ScriptedHttp silent;
    silent.answer = [](const ScriptedHttp::Request&) { return std::nullopt; };
    ScriptedHttp quick;
    quick.answer = [](const ScriptedHttp::Request&) { return QByteArray("a@@b"); };
    auto slow = std::make_unique<ListDownload>();
    ListDownload fast;
    Outcome outcome;
    watch(fast, outcome);
    slow->start("http://" + silent.host() + "/asx/asx.php3");
    fast.start("http://" + quick.host() + "/webcam/liste-sites.php3");
    ASSERT_TRUE(wait_until([&] { return outcome.finished > 0; }));
    EXPECT_TRUE(core::state().DirectoryBusy) << "the other download still runs";
    slow.reset(); // a window closed in the middle of its download
    EXPECT_FALSE(core::state().DirectoryBusy);
    EXPECT_EQ(busy_downloads(), 0);
}

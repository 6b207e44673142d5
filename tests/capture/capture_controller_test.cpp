/*
 * Drives a CaptureController fed by the test pattern or by no camera. It checks the frame size
 * kept in core::state, the live JPEGs written into the home folder, and the numbered JPEG and BMP
 * saves under YourWebSite. It also checks which dialog or hook each command word reaches. User
 * messages are caught through imaging's message sink into the fixture, so a test can demand none
 * or exactly one. The last test pins down that live requests within one camera frame reuse one
 * encoded picture and one written file.
 */
#include "capture/capture_controller.h"

#include "core/program_state.h"
#include "imaging/user_message.h"
#include "test_support.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace korvane;
using namespace korvane::capture;
using capture::test::jpeg_size;
using capture::test::read_file;
using capture::test::wait_until;

// Each test gets a fresh temporary home, removed with the fixture, and its own message list.
class CaptureControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensure_app();
        // Each message's text is appended to `messages`; its title and icon are dropped.
        imaging::set_message_sink(
            [this](const QString& text, const QString&, imaging::MessageIcon) { messages << text; });
    }
    // Clearing the sink keeps a later message from reaching this fixture after it is gone.
    void TearDown() override { imaging::set_message_sink({}); }

    // Running and delivering: the first frame may follow the Running state
    // by a moment on a loaded machine.
    bool running(CaptureController& c)
    {
        // The Running state alone is not enough, because grab() must also yield a frame.
        return wait_until([&] { return c.source().state() == FrameSource::State::Running && c.grab(); });
    }

    QTemporaryDir home;
    QStringList messages;
};

TEST_F(CaptureControllerTest, TestPatternSetsTheImageSizeAndExitResetsIt)
{
    CaptureController c(home.path(), "test");
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(running(c));
    EXPECT_EQ(core::state().ImageWidth, 640);
    EXPECT_EQ(core::state().ImageHeight, 480);
    QSignalSpy exits(&c, &CaptureController::exitRequested);
    // Exit emits exitRequested once and resets the shared size to 0 by 0. After it, no live image
    // is produced.
    c.Actions("Exit");
    EXPECT_EQ(exits.count(), 1);
    EXPECT_EQ(core::state().ImageWidth, 0);
    EXPECT_EQ(core::state().ImageHeight, 0);
    EXPECT_FALSE(c.liveImage(home.filePath("qelta.jpg")).has_value());
}

TEST_F(CaptureControllerTest, LiveImageFromTheTestPattern)
{
    CaptureController c(home.path(), "test");
    ASSERT_TRUE(c.start());
    // No waiting for the pipeline first: the live image waits briefly for a
    // first frame by itself.
    const auto big = c.liveImage(home.filePath("qelta.jpg"));
    ASSERT_TRUE(big);
    // The live picture is reduced to 320 by 240 and the small one to 55 by 41. In each case the
    // returned bytes are exactly the file written.
    EXPECT_EQ(jpeg_size(*big), QSize(320, 240));
    EXPECT_EQ(read_file(home.filePath("qelta.jpg")), *big);

    const auto small = c.liveImage(home.filePath("smallqelta.jpg"));
    ASSERT_TRUE(small);
    EXPECT_EQ(jpeg_size(*small), QSize(55, 41));
    EXPECT_EQ(read_file(home.filePath("smallqelta.jpg")), *small);
    EXPECT_FALSE(c.snapshots().SnapshotBusy());
}

TEST_F(CaptureControllerTest, LiveImageWithCameraNoneIsNothing)
{
    CaptureController c(home.path(), "none");
    ASSERT_TRUE(c.start());
    EXPECT_EQ(core::state().ImageWidth, 0);
    EXPECT_FALSE(c.liveImage(home.filePath("qelta.jpg")).has_value());
    EXPECT_FALSE(QFileInfo::exists(home.filePath("qelta.jpg")));
    // With no camera, nothing is written and no message is shown. Unlike SaveJPEG, the missing
    // picture stays silent.
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(CaptureControllerTest, SaveJpegTakesTheNextFreeNumber)
{
    const QString folder = home.filePath("YourWebSite/JPEG");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Empty files take qelta.jpg, qelta0.jpg and qelta1.jpg, so the next free name is qelta2.jpg.
    for (const char* name : {"qelta.jpg", "qelta0.jpg", "qelta1.jpg"}) {
        QFile f(folder + '/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    CaptureController c(home.path(), "test");
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(running(c));
    c.Actions("SaveJPEG");
    // Never reduced in the site's folder.
    EXPECT_EQ(jpeg_size(read_file(folder + "/qelta2.jpg")), QSize(640, 480));
    EXPECT_TRUE(messages.isEmpty());
    // Three placeholders plus the new picture make four files, so nothing else was written there.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

TEST_F(CaptureControllerTest, SnapshotsLeaveTheClipboardAlone)
{
    CaptureController c(home.path(), "test");
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(running(c));
    // Text placed on the clipboard beforehand must survive both a save and a live image.
    QGuiApplication::clipboard()->setText("the user's text");
    c.Actions("SaveJPEG");
    ASSERT_TRUE(c.liveImage(home.filePath("qelta.jpg")));
    EXPECT_TRUE(QFileInfo::exists(home.filePath("YourWebSite/JPEG/qelta.jpg")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "the user's text");
}

TEST_F(CaptureControllerTest, SaveJpegWithoutAPictureSaysSo)
{
    CaptureController c(home.path(), "none");
    ASSERT_TRUE(c.start());
    c.Actions("SaveJPEG");
    // Exactly one message with this text is shown, and no file is written.
    EXPECT_EQ(messages, QStringList{"Sorry, image JPEG not saved"});
    EXPECT_FALSE(QFileInfo::exists(home.filePath("YourWebSite/JPEG/qelta.jpg")));
}

TEST_F(CaptureControllerTest, SaveBmpNumbersItsFilesToo)
{
    const QString folder = home.filePath("YourWebSite/BMP");
    CaptureController c(home.path(), "test");
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(running(c));
    c.Actions("SaveBMP");
    // The first BMP takes the bare name and the second takes the suffix 0, the same scheme as the
    // JPEGs.
    c.Actions("SaveBMP");
    EXPECT_EQ(QImage(folder + "/qelta.bmp").size(), QSize(640, 480));
    EXPECT_EQ(QImage(folder + "/qelta0.bmp").size(), QSize(640, 480));
    // With an empty path, the BMP goes to qelta.bmp in the home folder itself.
    EXPECT_TRUE(c.CapImageBMP(QString()));
    EXPECT_EQ(QImage(home.filePath("qelta.bmp")).size(), QSize(640, 480));
}

TEST_F(CaptureControllerTest, CommandWordsReachTheirDialogsAndHooks)
{
    // start() is not called, so the command words are dispatched without a running source.
    CaptureController c(home.path(), "none");
    QList<CaptureController::Dialog> dialogs;
    int ipRetries = 0, mails = 0;
    c.showDialog = [&](CaptureController::Dialog d) { dialogs << d; };
    c.IPretry = [&] { ++ipRetries; };
    c.SendMail = [&] { ++mails; };
    using D = CaptureController::Dialog;
    // Each word must open its own dialog exactly once.
    const std::pair<const char*, D> table[] = {
        {"Display", D::Display}, {"Format", D::Format},           {"Source", D::Source},
        {"Select", D::Select},   {"Compression", D::Compression},
    };
    for (const auto& [word, dialog] : table) {
        dialogs.clear();
        c.Actions(word);
        EXPECT_EQ(dialogs, QList<D>{dialog}) << word;
    }
    c.Actions("IPretry");
    c.Actions("SendMail");
    EXPECT_EQ(ipRetries, 1);
    EXPECT_EQ(mails, 1);

    // Words that are accepted without effect, and words that are not
    // commands at all (compared exactly, case included).
    dialogs.clear();
    // "Preview" and "Scale" are accepted and do nothing. "copy", "SAVEJPEG", "" and "Exit " differ
    // from a command by case, by being empty or by a trailing space. None of them may emit
    // exitRequested.
    for (const char* word : {"Preview", "Scale", "copy", "SAVEJPEG", "", "Exit "}) {
        QSignalSpy exits(&c, &CaptureController::exitRequested);
        c.Actions(word);
        EXPECT_EQ(exits.count(), 0) << word;
    }
    EXPECT_TRUE(dialogs.isEmpty());
    EXPECT_EQ(ipRetries, 1);
    EXPECT_TRUE(messages.isEmpty());
    // The home folder is still empty, so no word saved, allocated or wrote anything.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TEST_F(CaptureControllerTest, CopyPutsTheFrameOnTheClipboard)
{
    CaptureController c(home.path(), "test");
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(running(c));
    // The desktop hands "Copy" to the picture's clipboard blit.
    c.copyToClipboard = [](const korvane::imaging::cDIBSection& p) { p.CopyToClipboard(false); };
    // Because the clipboard starts empty, a 640 by 480 image afterwards can only have come from
    // this Copy.
    QGuiApplication::clipboard()->clear();
    c.Actions("Copy");
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(640, 480));
}

TEST_F(CaptureControllerTest, AllocatePreparesTheCaptureFile)
{
    CaptureController c(home.path(), "none");
    // Allocate works without start(). It makes home/TEMP.AVI, at least a million bytes long, the
    // capture file.
    c.Actions("Allocate");
    EXPECT_EQ(c.captureFile(), home.filePath("TEMP.AVI"));
    EXPECT_GE(QFileInfo(home.filePath("TEMP.AVI")).size(), 1000000);
}

TEST_F(CaptureControllerTest, AudioWithoutTheRecorderSaysWhereItLooked)
{
    CaptureController c(home.path(), "none");
    c.Actions("Audio");
    ASSERT_EQ(messages.size(), 1);
    // The one message names the recorder program that was looked for.
    EXPECT_TRUE(messages.first().contains("LireAudioWav"));
}

TEST_F(CaptureControllerTest, SelectingAnotherFormatFollowsTheSize)
{
    CaptureController c(home.path(), "test");
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(running(c));
    QSignalSpy sizes(&c, &CaptureController::frameSizeChanged);
    // Asks for 320 by 240 at 15 frames a second. The source restarts, so running() is awaited
    // again before the state is read.
    ASSERT_TRUE(c.setFormat(CaptureFormat{320, 240, 15}));
    ASSERT_TRUE(running(c));
    EXPECT_EQ(core::state().ImageWidth, 320);
    EXPECT_EQ(core::state().ImageHeight, 240);
    ASSERT_FALSE(sizes.isEmpty());
    // The last frameSizeChanged carries the new size as its first argument.
    EXPECT_EQ(sizes.last().first().toSize(), QSize(320, 240));
}

TEST_F(CaptureControllerTest, LiveRequestsInOneCameraFrameShareOnePictureAndTheNextFrameMakesANewOne)
{
    CaptureController c(home.path(), "test");
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(running(c));
    const QString live = home.filePath("qelta.jpg");
    // A write replaces the file: a new inode and a new time.
    auto stamp = [&] {
        // Gives the inode and the modification time in nanoseconds, or (0, 0) when stat fails. An
        // unchanged pair means the file was not written again.
        struct stat s {};
        if (::stat(QFile::encodeName(live).constData(), &s) != 0)
            return std::pair<qint64, qint64>(0, 0);
        return std::pair<qint64, qint64>(s.st_ino, qint64(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec);
    };

    // Two requests with the camera's frame the same before and after them
    // (the pattern sends 15 frames a second, so this comes quickly; a frame
    // arriving in between only means another try).
    std::optional<QByteArray> first, second;
    quint64 encodings = 0;
    std::pair<qint64, qint64> writtenAt;
    // Retries until the frames grabbed before and after both requests share one buffer, which
    // proves both requests fell within one camera frame.
    const bool sameFrame = wait_until([&] {
        const auto before = c.grab();
        first = c.liveImage(live);
        encodings = c.snapshots().reducedEncodings();
        writtenAt = stamp();
        second = c.liveImage(live);
        const auto after = c.grab();
        return before && after && before->bytes.isSharedWith(after->bytes);
    });
    ASSERT_TRUE(sameFrame);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // The second request hands back the very same bytes, with no new encoding and no new write.
    EXPECT_TRUE(second->isSharedWith(*first));
    EXPECT_EQ(c.snapshots().reducedEncodings(), encodings) << "the second request encoded again";
    EXPECT_EQ(stamp(), writtenAt) << "the second request wrote the file again";
    EXPECT_EQ(read_file(live), *first);

    // The pattern moves: the next frame is another picture, written out.
    const auto frameOfFirst = c.grab();
    // Waits for a frame whose bytes are a different buffer from the one the first picture came
    // from.
    ASSERT_TRUE(wait_until([&] {
        const auto now = c.grab();
        return now && !now->bytes.isSharedWith(frameOfFirst->bytes);
    }));
    const auto third = c.liveImage(live);
    ASSERT_TRUE(third);
    EXPECT_NE(*third, *first);
    EXPECT_EQ(jpeg_size(*third), QSize(320, 240));
    // The new frame costs exactly one more reduced encoding, and the file now holds the new
    // picture.
    EXPECT_EQ(c.snapshots().reducedEncodings(), encodings + 1);
    EXPECT_EQ(read_file(live), *third);
}

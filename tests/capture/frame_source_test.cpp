/*
 * Drives FrameSource with the test pattern and with a missing camera, polling state() and grab()
 * through wait_until while events run. A recorder on stateChanged keeps each state and each
 * non-empty message, so tests can count how often the source reported going off or coming back.
 * setTimings shortens the source's delays so loss detection and retries fall inside the tests'
 * waits.
 */
#include "capture/frame_source.h"

#include "test_support.h"

#include <gst/gst.h>

#include <QThread>

#include <gtest/gtest.h>

using namespace korvane::capture;
using korvane::capture::test::wait_until;

namespace {

// states keeps every transition in order, while messages keeps only non-empty texts, so tests
// count reports rather than transitions.
struct Recorded {
    QList<FrameSource::State> states;
    QStringList messages;
};

void record(FrameSource& source, Recorded& into)
{
    // The lambda holds into by reference, so the Recorded must outlive the source. In each test
    // both live to the end of the same scope.
    QObject::connect(&source, &FrameSource::stateChanged, [&into](FrameSource::State s, const QString& m) {
        into.states << s;
        if (!m.isEmpty())
            into.messages << m;
    });
}

} // namespace

class FrameSourceTest : public ::testing::Test {
protected:
    // The shared application object must exist before any FrameSource is made; ensure_app creates
    // it only once for the whole run.
    void SetUp() override { test::ensure_app(); }
};

TEST_F(FrameSourceTest, TestPatternDeliversMovingFramesOf640x480)
{
    FrameSource source;
    ASSERT_TRUE(source.open(CaptureDevice::testPattern()));
    ASSERT_TRUE(wait_until([&] { return source.state() == FrameSource::State::Running; }));
    EXPECT_EQ(source.frameSize(), QSize(640, 480));

    // Running comes with the pipeline; the first frame may follow a moment
    // later.
    std::optional<korvane::imaging::Frame> first;
    ASSERT_TRUE(wait_until([&] { return (first = source.grab()).has_value(); }));
    EXPECT_EQ(first->width, 640);
    EXPECT_EQ(first->height, 480);
    // A pitch of 1920 is 640 pixels times 3 bytes, so rows are packed three-byte pixels with no
    // padding.
    EXPECT_EQ(first->pitch, 1920);
    EXPECT_TRUE(first->isValid());
    // The bars scroll: a later frame is another picture.
    std::optional<korvane::imaging::Frame> later;
    // grab can hand back the frame already seen, so the wait also needs a newer timestamp before
    // pixels are compared.
    ASSERT_TRUE(wait_until([&] {
        later = source.grab();
        return later && later->timestampMs > first->timestampMs;
    }));
    EXPECT_NE(first->bytes, later->bytes);
    EXPECT_GT(later->timestampMs, first->timestampMs);

    source.close();
    // After close the size drops to 0x0 and grab gives nothing.
    EXPECT_EQ(source.frameSize(), QSize(0, 0));
    EXPECT_FALSE(source.grab().has_value());
}

TEST_F(FrameSourceTest, FormatSetsSizeAndRate)
{
    FrameSource source;
    // Only width and height are checked below: 320x240 must reach both frameSize and the frames
    // themselves.
    ASSERT_TRUE(source.open(CaptureDevice::testPattern(), CaptureFormat{320, 240, 10}));
    ASSERT_TRUE(wait_until([&] { return source.state() == FrameSource::State::Running; }));
    EXPECT_EQ(source.frameSize(), QSize(320, 240));
    std::optional<korvane::imaging::Frame> frame;
    ASSERT_TRUE(wait_until([&] { return (frame = source.grab()).has_value(); }));
    EXPECT_EQ(frame->width, 320);
}

TEST_F(FrameSourceTest, AMissingCameraIsReportedOnceAndRetried)
{
    FrameSource source;
    // Both timing values are shortened so the missing camera is declared lost, and retried,
    // several times within the waits below.
    source.setTimings(500, 200);
    Recorded rec;
    record(source, rec);
    ASSERT_TRUE(source.open(CaptureDevice::camera("/dev/video-korvane-missing")));
    ASSERT_TRUE(wait_until([&] { return source.state() == FrameSource::State::Lost; }));
    // Several retries later it has still been reported only once.
    QThread::msleep(10);
    // A predicate that never holds just pumps events for 1.2 s, long enough at these timings for
    // several retries.
    wait_until([] { return false; }, 1200);
    // Retries that keep failing must not add messages: exactly one "webcam off" report is
    // expected.
    EXPECT_EQ(rec.messages.size(), 1) << rec.messages.join(" | ").toStdString();
    ASSERT_FALSE(rec.messages.isEmpty());
    EXPECT_TRUE(rec.messages.first().startsWith("webcam off: "));
    EXPECT_EQ(source.frameSize(), QSize(0, 0));
    EXPECT_FALSE(source.grab().has_value());
}

TEST_F(FrameSourceTest, AStalledSourceTurnsOffAndIsPickedUpAgain)
{
    FrameSource source;
    source.setTimings(600, 300);
    Recorded rec;
    record(source, rec);
    ASSERT_TRUE(source.open(CaptureDevice::testPattern()));
    ASSERT_TRUE(wait_until([&] { return source.state() == FrameSource::State::Running; }));

    // A paused live source delivers nothing, as a camera that hangs.
    gst_element_set_state(source.pipeline(), GST_STATE_PAUSED);
    ASSERT_TRUE(wait_until([&] { return source.state() == FrameSource::State::Lost; }));
    EXPECT_EQ(source.frameSize(), QSize(0, 0));
    EXPECT_FALSE(source.grab().has_value());

    // The retry restarts the pipeline and the picture comes back.
    ASSERT_TRUE(wait_until([&] { return source.state() == FrameSource::State::Running; }));
    EXPECT_EQ(source.frameSize(), QSize(640, 480));
    EXPECT_TRUE(wait_until([&] { return source.grab().has_value(); }));
    // Exactly two reports: one when the picture stops and one when the retry brings it back, in
    // that order.
    ASSERT_EQ(rec.messages.size(), 2) << rec.messages.join(" | ").toStdString();
    EXPECT_TRUE(rec.messages[0].startsWith("webcam off: "));
    EXPECT_TRUE(rec.messages[1].startsWith("webcam on: "));
}

TEST_F(FrameSourceTest, PictureControlsCanBeRead)
{
    FrameSource source;
    ASSERT_TRUE(source.open(CaptureDevice::testPattern()));
    // Controls are read straight after open, without waiting for Running.
    const QList<FrameSource::Control> controls = source.controls();
    QStringList names;
    for (const auto& c : controls)
        names << c.name.toUpper();
    EXPECT_TRUE(names.contains("BRIGHTNESS")) << names.join(",").toStdString();
    // The name may differ in case from what controls() reports, so the check below compares
    // case-insensitively.
    EXPECT_TRUE(source.setControl("brightness", 200));
    for (const auto& c : source.controls()) {
        if (c.name.compare("brightness", Qt::CaseInsensitive) == 0) {
            EXPECT_EQ(c.value, 200);
        }
    }
    // An unknown control name yields false.
    EXPECT_FALSE(source.setControl("no such control", 1));
}

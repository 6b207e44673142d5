/*
 * Tests recording through CaptureController. After a confirmation naming TEMP.AVI, StartAVI
 * records the live picture. On success the result is copied over myvideo.avi in the home folder
 * and that file is handed to openWithShell. Each test first seeds myvideo.avi with known bytes to
 * show whether the earlier video survives. A message sink installed in SetUp collects user
 * messages, and finished files are decoded with GStreamer to count frames and read their size.
 */
#include "capture/capture_controller.h"

#include "imaging/user_message.h"
#include "test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::capture;
using capture::test::read_file;
using capture::test::wait_until;

namespace {

// frames counts every decoded sample. size comes from the first sample's caps, and error holds a
// parse or bus error text.
struct Playback {
    int frames = 0;
    QSize size;
    QString error;
};

// Plays the file back through GStreamer's own AVI demuxer and JPEG decoder.
Playback play_back(const QString& file)
{
    Playback result;
    GError* err = nullptr;
    // sync=false lets the sink take samples as fast as they decode rather than at the file's frame
    // rate.
    GstElement* pipeline = gst_parse_launch(
        "filesrc name=file ! avidemux ! jpegdec ! videoconvert ! video/x-raw,format=BGR"
        " ! appsink name=sink sync=false",
        &err);
    // When parsing fails, only the error is returned and frames stay 0.
    if (err) {
        result.error = err->message;
        g_error_free(err);
        return result;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "file");
    // encodeName converts the path to the local file-name encoding GStreamer expects.
    g_object_set(src, "location", QFile::encodeName(file).constData(), nullptr);
    gst_object_unref(src);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (;;) {
        // Pulls until no sample arrives within 5 s, which happens at end of stream or after an
        // error stops the flow.
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
        if (!sample)
            break;
        // The post-increment counts every sample but reads the caps size only from the first one.
        if (result.frames++ == 0) {
            const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
            int w = 0, h = 0;
            gst_structure_get_int(s, "width", &w);
            gst_structure_get_int(s, "height", &h);
            result.size = QSize(w, h);
        }
        gst_sample_unref(sample);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    // A pending error on the bus explains a short or empty playback. The pop does not block.
    if (GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* e = nullptr;
        gst_message_parse_error(msg, &e, nullptr);
        result.error = e ? e->message : "error";
        if (e)
            g_error_free(e);
        gst_message_unref(msg);
    }
    gst_object_unref(bus);
    // The pipeline is set to NULL before the last references go, so its elements release the file.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return result;
}

} // namespace

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensure_app();
        // The sink captures this. TearDown clears it so later messages cannot reach a destroyed
        // fixture.
        imaging::set_message_sink([this](const QString& t, const QString&, imaging::MessageIcon) { messages << t; });
    }
    void TearDown() override { imaging::set_message_sink({}); }

    void writeOldVideo()
    {
        QFile f(home.filePath("myvideo.avi"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // These marker bytes are compared later to show that myvideo.avi was left untouched.
        f.write("an earlier video");
    }

    QTemporaryDir home;
    QStringList messages;
};

TEST_F(RecorderTest, StartAviRecordsThePatternCopiesItAndOpensIt)
{
    writeOldVideo();
    CaptureController c(home.path(), "test");
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(wait_until([&] { return c.source().state() == FrameSource::State::Running; }));
    QStringList questions, opened;
    c.confirmRecording = [&](const QString& q, std::function<void(bool)> answer) {
        questions << q;
        answer(true);
    };
    c.openWithShell = [&](const QString& f) { opened << f; };
    QSignalSpy finished(&c, &CaptureController::recordingFinished);

    // "Allocate" is issued before StartAVI; its effect is not checked here.
    c.Actions("Allocate");
    c.Actions("StartAVI");
    // Exactly one confirmation is asked, and it names TEMP.AVI.
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions.first().contains("TEMP.AVI"));
    ASSERT_TRUE(c.recorder().isRecording());
    // Records for about 1.5 s before stopping.
    wait_until([] { return false; }, 1500);
    c.stopRecording();
    ASSERT_TRUE(wait_until([&] { return !finished.isEmpty(); }, 15000));
    // recordingFinished carries a success flag and a text; the text is printed when the flag is
    // false.
    EXPECT_TRUE(finished.first().at(0).toBool()) << finished.first().at(1).toString().toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();

    const QString video = home.filePath("myvideo.avi");
    EXPECT_EQ(opened, QStringList{video});
    // myvideo.avi must be byte-identical to TEMP.AVI, i.e. a copy of the recording.
    EXPECT_EQ(read_file(video), read_file(home.filePath("TEMP.AVI")));
    const Playback playback = play_back(video);
    EXPECT_TRUE(playback.error.isEmpty()) << playback.error.toStdString();
    EXPECT_EQ(playback.size, QSize(640, 480));
    // About 1.5 s at 15 frames a second.
    EXPECT_GE(playback.frames, 15);
    EXPECT_LE(playback.frames, 60);
}

TEST_F(RecorderTest, DecliningTheRecordingKeepsTheEarlierVideo)
{
    writeOldVideo();
    CaptureController c(home.path(), "test");
    ASSERT_TRUE(c.start());
    c.confirmRecording = [](const QString&, std::function<void(bool)> answer) { answer(false); };
    QSignalSpy finished(&c, &CaptureController::recordingFinished);
    c.Actions("StartAVI");
    EXPECT_FALSE(c.recorder().isRecording());
    // Declining emits recordingFinished once, right away, with false and a text mentioning
    // "cancelled".
    ASSERT_EQ(finished.size(), 1);
    EXPECT_FALSE(finished.first().at(0).toBool());
    EXPECT_TRUE(finished.first().at(1).toString().contains("cancelled"));
    EXPECT_EQ(read_file(home.filePath("myvideo.avi")), QByteArray("an earlier video"));
}

TEST_F(RecorderTest, WithoutAPictureNothingIsRecordedAndTheEarlierVideoStays)
{
    writeOldVideo();
    // With "none" there is no picture, so StartAVI reports why through the message sink and opens
    // nothing.
    CaptureController c(home.path(), "none");
    ASSERT_TRUE(c.start());
    int opened = 0;
    c.openWithShell = [&](const QString&) { ++opened; };
    c.Actions("StartAVI");
    EXPECT_FALSE(c.recorder().isRecording());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().startsWith("Recording not started: ")) << messages.first().toStdString();
    EXPECT_TRUE(messages.first().contains("myvideo.avi was not changed"));
    EXPECT_EQ(read_file(home.filePath("myvideo.avi")), QByteArray("an earlier video"));
    EXPECT_EQ(opened, 0);
}

TEST_F(RecorderTest, ARecordingCutShortByTheWebcamGoingOffKeepsTheEarlierVideo)
{
    writeOldVideo();
    CaptureController c(home.path(), "test");
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(wait_until([&] { return c.source().state() == FrameSource::State::Running; }));
    c.Actions("StartAVI");
    ASSERT_TRUE(c.recorder().isRecording());
    wait_until([] { return false; }, 300);
    // Exit while recording turns the webcam off. That must end the recording with a failure
    // message and leave the earlier video as it was.
    c.Actions("Exit");
    EXPECT_FALSE(c.recorder().isRecording());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().startsWith("Recording failed: the webcam was switched off"));
    EXPECT_EQ(read_file(home.filePath("myvideo.avi")), QByteArray("an earlier video"));
}

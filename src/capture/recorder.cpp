/*
 * Drives a GStreamer recording from two Qt timers on the caller's thread. start() builds and plays
 * the pipeline, tick() pushes frames into appsrc at a fixed rate, and watchBus() polls every 50 ms
 * for end-of-stream or an error. stop() sends end-of-stream and leaves completion to the bus,
 * while cancel(), bus errors and the finish timeout end it through finish(), which tears the
 * pipeline down and emits finished(). A non-null m_pipeline marks a running recording, and
 * m_stopping blocks further frames once stopping has begun.
 */
#include "capture/recorder.h"

#include "capture/capture_device.h"

#include <QFile>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

namespace korvane::capture {

namespace {

// Once asked to stop, the muxer gets this long to finish the file.
constexpr int kFinishLimitMs = 10000;

// Keeps a frame's bytes alive for as long as GStreamer holds the buffer that wraps them.
// release_bytes deletes it when that memory is freed.
struct HeldBytes {
    QByteArray bytes;
};

void release_bytes(gpointer data)
{
    delete static_cast<HeldBytes*>(data);
}

} // namespace

Recorder::Recorder(QObject* parent)
    : QObject(parent)
{
    connect(&m_tick, &QTimer::timeout, this, &Recorder::tick);
    // The frame timer gets its interval later, in start(), from the rate.
    m_bus.setInterval(50);
    connect(&m_bus, &QTimer::timeout, this, &Recorder::watchBus);
}

Recorder::~Recorder()
{
    // A recording still running at destruction is dropped without end-of-stream and without
    // emitting finished().
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_src);
        gst_object_unref(m_pipeline);
    }
}

bool Recorder::start(const QString& file, FrameGrabber grab, int fps, int quality, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // Only one recording at a time. A second start() fails and leaves the first untouched.
    if (m_pipeline)
        return fail(QStringLiteral("a recording is already running"));
    QString reason;
    if (!ensure_gstreamer(&reason))
        return fail(reason);
    // The first frame fixes the size written into the caps. Later frames of another size are not
    // pushed by tick().
    const std::optional<imaging::Frame> first = grab ? grab() : std::nullopt;
    if (!first || !first->isValid())
        return fail(QStringLiteral("the webcam gives no picture"));

    // The rate is clamped to 1..60, so 1000 / m_fps below is at least 16 ms and never divides by
    // zero.
    m_fps = std::clamp(fps, 1, 60);
    m_size = QSize(first->width, first->height);
    // Frames arrive bottom row first, rows padded to 4 bytes, which is
    // GStreamer's own BGR layout turned upside down.
    const QString description =
        QStringLiteral("appsrc name=src is-live=true format=time block=false"
                       " caps=video/x-raw,format=BGR,width=%1,height=%2,framerate=%3/1"
                       " ! queue max-size-buffers=60 ! videoflip method=vertical-flip ! videoconvert"
                       " ! jpegenc quality=%4 ! avimux ! filesink name=file")
            .arg(m_size.width())
            .arg(m_size.height())
            .arg(m_fps)
            .arg(std::clamp(quality, 1, 100));
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &err);
    // gst_parse_launch may return a pipeline together with an error. Any error counts as failure,
    // and a partly built pipeline is released.
    if (err) {
        const QString why = QString::fromUtf8(err->message);
        g_error_free(err);
        if (pipeline)
            gst_object_unref(pipeline);
        return fail(why);
    }
    // The names "file" and "src" come from the description above. The location is set before
    // PLAYING, so filesink opens the requested file.
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "file");
    g_object_set(sink, "location", QFile::encodeName(file).constData(), nullptr);
    gst_object_unref(sink);
    m_pipeline = pipeline;
    m_src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    m_file = file;
    m_frames = 0;
    m_stopping = false;
    m_grab = std::move(grab);
    // m_pipeline and m_src are already set here, so this failure path must undo them itself. The
    // first error waiting on the bus supplies the reason.
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        GstBus* bus = gst_element_get_bus(m_pipeline);
        GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        QString why = QStringLiteral("the recording could not start");
        if (msg) {
            GError* e = nullptr;
            gst_message_parse_error(msg, &e, nullptr);
            if (e) {
                why = QString::fromUtf8(e->message);
                g_error_free(e);
            }
            gst_message_unref(msg);
        }
        gst_object_unref(bus);
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_src);
        gst_object_unref(m_pipeline);
        m_src = m_pipeline = nullptr;
        return fail(why);
    }
    m_elapsed.start();
    // Example: 15 fps gives a 66 ms interval. tick() counts frames against elapsed time, so late
    // timeouts do not slow the file down.
    m_tick.start(1000 / m_fps);
    m_bus.start();
    // The first frame is pushed at once, at time zero, rather than one interval later.
    tick();
    return true;
}

void Recorder::tick()
{
    if (!m_pipeline || m_stopping)
        return;
    // The limit stops the recording at most one tick late, through stop(), so the file is still
    // finished normally.
    if (m_elapsed.elapsed() >= m_limitMs) {
        stop();
        return;
    }
    // One frame for every frame period that has passed, the newest picture
    // repeated when the camera is slower than the recording.
    const qint64 due = m_elapsed.elapsed() * m_fps / 1000 + 1;
    std::optional<imaging::Frame> frame;
    // Example at 15 fps: 1000 ms elapsed gives due = 16, so frames 0..15 are expected. If only 14
    // were written, the one grabbed picture is pushed twice.
    while (m_frames < due) {
        if (!frame) {
            frame = m_grab ? m_grab() : std::nullopt;
            if (!frame || frame->width != m_size.width() || frame->height != m_size.height())
                return; // no picture now, or another size: leave a gap
        }
        // The buffer wraps these bytes rather than copying them. It is read-only so nothing
        // downstream writes into data the QByteArray may share.
        auto* held = new HeldBytes{frame->bytes};
        GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY,
                                                        const_cast<char*>(held->bytes.constData()),
                                                        size_t(held->bytes.size()), 0,
                                                        size_t(held->bytes.size()), held, release_bytes);
        // Timestamps come from the frame count, not the clock. Frame n sits at n/fps seconds; for
        // example, frame 30 at 15 fps lands at 2 s.
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(guint64(m_frames), GST_SECOND, guint64(m_fps));
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, guint64(m_fps));
        // A refused buffer ends this tick. Any error behind it arrives on the bus.
        if (gst_app_src_push_buffer(GST_APP_SRC(m_src), buffer) != GST_FLOW_OK)
            return;
        ++m_frames;
    }
}

void Recorder::stop()
{
    if (!m_pipeline || m_stopping)
        return;
    m_tick.stop();
    m_stopping = true;
    // m_stopAt starts the kFinishLimitMs wait that watchBus() checks.
    m_stopAt = m_elapsed.elapsed();
    // With no frame written, the recording is ended at once as failed instead of waiting for
    // end-of-stream.
    if (m_frames == 0) {
        finish(false, QStringLiteral("no picture was recorded"));
        return;
    }
    // End-of-stream reaches avimux, which completes the file. The EOS message that follows on the
    // bus makes watchBus() call finish(true).
    gst_app_src_end_of_stream(GST_APP_SRC(m_src));
}

void Recorder::cancel(const QString& reason)
{
    if (m_pipeline)
        finish(false, reason);
}

void Recorder::watchBus()
{
    if (!m_pipeline)
        return;
    GstBus* bus = gst_element_get_bus(m_pipeline);
    // The pop discards any queued messages of other types ahead of the first error or EOS.
    GstMessage* msg = gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    gst_object_unref(bus);
    if (msg) {
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
            gst_message_unref(msg);
            finish(true, QString());
        } else {
            GError* e = nullptr;
            gst_message_parse_error(msg, &e, nullptr);
            const QString why = e ? QString::fromUtf8(e->message) : QStringLiteral("recording error");
            if (e)
                g_error_free(e);
            gst_message_unref(msg);
            finish(false, why);
        }
        return;
    }
    // If no EOS arrives within kFinishLimitMs of stop(), the recording ends as failed.
    if (m_stopping && m_elapsed.elapsed() - m_stopAt > kFinishLimitMs)
        finish(false, QStringLiteral("the video file could not be finished in time"));
}

void Recorder::finish(bool ok, const QString& message)
{
    // Both timers stop before the pipeline is released, so neither tick() nor watchBus() runs on a
    // freed pipeline. m_pipeline is null again before finished() is emitted, so a handler may call
    // start().
    m_tick.stop();
    m_bus.stop();
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(m_src);
    gst_object_unref(m_pipeline);
    m_src = m_pipeline = nullptr;
    m_grab = nullptr;
    emit finished(ok, message);
}

} // namespace korvane::capture

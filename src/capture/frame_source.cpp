/*
 * Runs a camera or a moving test pattern as a GStreamer pipeline and turns its BGR samples into
 * bottom-up frames for the rest of the program. open() stores the device and format and starts the
 * poll timer. startPipeline() builds the pipeline, names the device, installs a buffer probe that
 * stamps m_lastBufferAt from the streaming thread, and sets it playing. poll(), every 100 ms on
 * the event loop, reads errors and end-of-stream from the bus, moves Starting to Running once a
 * sized buffer has arrived, calls lose() when pictures stop, and retries a lost device after
 * m_retryMs. grab() takes the newest sample without blocking, except for a short wait just after a
 * fresh start, and picture controls go to the camera's colour balance or else to the software
 * videobalance.
 */
#include "capture/frame_source.h"

#include <QDateTime>
#include <QtDebug>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/colorbalance.h>
#include <gst/video/video.h>

#include <cstring>

namespace korvane::capture {

namespace {

// Period of poll(), so a stall is noticed up to this long after m_stallMs has passed.
constexpr int kPollMs = 100;
// After a start the first frame may take a moment; a request waits for it
// this long at most, and only during the first seconds.
constexpr int kFirstFrameWaitMs = 250;
constexpr int kFirstFrameWindowMs = 3000;

// Builds the caps the appsink accepts, always BGR; size is added only when both sides are positive
// and the rate only when positive. For example, a camera with {1280, 720, 0} gives
// "video/x-raw,format=BGR,width=1280,height=720", and a test pattern with {0, 0, 0} gets 640 x 480
// at 15/1.
QString describe_format(const CaptureFormat& f, bool testPattern)
{
    QString caps = QStringLiteral("video/x-raw,format=BGR");
    int w = f.width, h = f.height, fps = f.fps;
    if (testPattern) {
        if (w <= 0 || h <= 0) {
            w = 640;
            h = 480;
        }
        if (fps <= 0)
            fps = 15;
    }
    if (w > 0 && h > 0)
        caps += QStringLiteral(",width=%1,height=%2").arg(w).arg(h);
    if (fps > 0)
        caps += QStringLiteral(",framerate=%1/1").arg(fps);
    return caps;
}

// The shared tail is a software balance named "balance" for controls, then scale and rate stages
// so the caps filter can force size and rate, then an appsink that keeps one buffer, drops older
// ones and does not wait on the clock.
QString pipeline_description(const CaptureDevice& device, const CaptureFormat& format)
{
    const QString tail = QStringLiteral(
                             " ! videobalance name=balance ! videoconvert ! videoscale ! videorate"
                             " ! %1 ! appsink name=sink max-buffers=1 drop=true sync=false")
                             .arg(describe_format(format, device.isTestPattern()));
    if (device.isTestPattern()) {
        // Moving bars with the date and time drawn in, so that a viewer can
        // tell a live picture from a stored one.
        QString d = QStringLiteral("videotestsrc name=camera is-live=true pattern=smpte horizontal-speed=2");
        // The time overlay comes with the text-rendering plugin; without it
        // the pattern still moves.
        if (GstElementFactory* clock = gst_element_factory_find("clockoverlay")) {
            // Only the factory's existence matters here, so its reference is dropped at once.
            gst_object_unref(clock);
            d += QStringLiteral(" ! clockoverlay time-format=\"%Y-%m-%d %H:%M:%S\" halignment=left"
                                " valignment=top shaded-background=true font-desc=\"Sans 14\"");
        }
        return d + tail;
    }
    // decodebin accepts whatever the camera sends, compressed or raw; the device path is set on
    // the element named "camera" after parsing, in startPipeline().
    return QStringLiteral("v4l2src name=camera ! decodebin ! videoconvert") + tail;
}

// Runs on the streaming thread for each buffer reaching the sink pad and only stores the
// wall-clock time; poll() compares it with the same clock, and 0 means no buffer since the last
// start.
GstPadProbeReturn on_buffer(GstPad*, GstPadProbeInfo*, gpointer data)
{
    static_cast<std::atomic<qint64>*>(data)->store(QDateTime::currentMSecsSinceEpoch(), std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

// Frees both the GError and the debug string; the text falls back to "unknown error" when the
// message carries no error.
QString error_text(GstMessage* msg)
{
    GError* err = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(msg, &err, &debug);
    QString text = err ? QString::fromUtf8(err->message) : QStringLiteral("unknown error");
    if (err)
        g_error_free(err);
    g_free(debug);
    return text;
}

} // namespace

// m_clock is the monotonic base for m_startedAt and m_lostAt; the poll timer only runs between
// open() and close().
FrameSource::FrameSource(QObject* parent)
    : QObject(parent)
{
    m_clock.start();
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &FrameSource::poll);
}

FrameSource::~FrameSource()
{
    stopPipeline();
}

// Lower bounds keep the timings sane: setTimings(50, 0) gives a 200 ms stall limit (two poll
// periods) and a 100 ms retry.
void FrameSource::setTimings(int stallMs, int retryMs)
{
    m_stallMs = std::max(200, stallMs);
    m_retryMs = std::max(100, retryMs);
}

// Closing first lets a second open() drop the old pipeline and report Off before the new device
// starts.
bool FrameSource::open(const CaptureDevice& device, const CaptureFormat& format)
{
    close();
    QString reason;
    if (!ensure_gstreamer(&reason)) {
        m_lastError = reason;
        return false;
    }
    m_device = device;
    m_format = format;
    m_open = true;
    m_reportedLost = false;
    m_retrying = false;
    // The timer starts before the pipeline, so a device that fails to play (startPipeline() then
    // calls lose()) is retried by poll().
    m_poll.start();
    // False comes back only when the description cannot be parsed; the source then ends Off with
    // the parse error in m_lastError.
    if (!startPipeline()) {
        m_open = false;
        m_poll.stop();
        setState(State::Off, m_lastError);
        return false;
    }
    return true;
}

void FrameSource::close()
{
    // Cleared first so a poll already queued returns without touching the pipeline; Off is
    // reported only when the state actually changes.
    m_open = false;
    m_poll.stop();
    stopPipeline();
    if (m_state != State::Off)
        setState(State::Off, QStringLiteral("webcam off"));
}

bool FrameSource::startPipeline()
{
    // Drops any pipeline left from an earlier start before building a new one.
    stopPipeline();
    GError* err = nullptr;
    const QByteArray description = pipeline_description(m_device, m_format).toUtf8();
    GstElement* pipeline = gst_parse_launch(description.constData(), &err);
    // gst_parse_launch can return a partly built pipeline together with an error; both cases count
    // as failure and the partial pipeline is released.
    if (err) {
        m_lastError = QString::fromUtf8(err->message);
        g_error_free(err);
        if (pipeline)
            gst_object_unref(pipeline);
        return false;
    }
    m_pipeline = pipeline;
    m_sink = gst_bin_get_by_name(GST_BIN(m_pipeline), "sink");
    if (!m_device.isTestPattern()) {
        GstElement* camera = gst_bin_get_by_name(GST_BIN(m_pipeline), "camera");
        g_object_set(camera, "device", m_device.path.toLocal8Bit().constData(), nullptr);
        gst_object_unref(camera);
    }
    GstPad* pad = gst_element_get_static_pad(m_sink, "sink");
    // The probe gets the address of m_lastBufferAt, which lives as long as this object;
    // stopPipeline() sets the pipeline to NULL before releasing it, which ends the probe calls.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_buffer, &m_lastBufferAt, nullptr);
    gst_object_unref(pad);

    // Reset after the probe is added and before playing, so only buffers of this start count, and
    // the stall window for the first picture runs from m_startedAt.
    m_lastBufferAt.store(0);
    m_last.reset();
    m_startedAt = m_clock.elapsed();
    setState(State::Starting, QString());
    // A failed start still returns true: the source goes Lost with the reason from the bus and
    // poll() retries it.
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The reason is on the bus (device missing, busy, no permission).
        GstBus* bus = gst_element_get_bus(m_pipeline);
        GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        const QString why = msg ? error_text(msg) : QStringLiteral("the device could not be started");
        if (msg)
            gst_message_unref(msg);
        gst_object_unref(bus);
        lose(why);
    }
    return true;
}

void FrameSource::stopPipeline()
{
    if (!m_pipeline)
        return;
    // Going to NULL joins the streaming threads; after that no probe runs.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    // The sink reference came from gst_bin_get_by_name(), so it is released on its own before the
    // pipeline.
    gst_object_unref(m_sink);
    gst_object_unref(m_pipeline);
    m_sink = nullptr;
    m_pipeline = nullptr;
    // Dropping the last frame keeps grab() from returning a picture of a device that is no longer
    // running.
    m_last.reset();
}

void FrameSource::setState(State state, const QString& message)
{
    // frameSize() is 0 x 0 outside Running, so entering or leaving Running also emits
    // frameSizeChanged; for example Running at 640 x 480 to Lost emits stateChanged, then
    // frameSizeChanged(0 x 0).
    const QSize before = frameSize();
    m_state = state;
    emit stateChanged(state, message);
    if (frameSize() != before)
        emit frameSizeChanged(frameSize());
}

void FrameSource::lose(const QString& reason)
{
    stopPipeline();
    // Restarts the wait before the next retry in poll().
    m_lostAt = m_clock.elapsed();
    m_lastError = reason;
    // Only the first loss is logged and signalled; failed retries after it change the state
    // silently, so listeners hear once until the device runs again.
    if (!m_reportedLost) {
        m_reportedLost = true;
        const QString text = QStringLiteral("webcam off: %1 (%2)").arg(m_device.name, reason);
        qWarning().noquote() << text;
        setState(State::Lost, text);
    } else {
        m_state = State::Lost;
    }
}

void FrameSource::updateSize()
{
    // No current caps means the sink has not negotiated yet; the size then stays as it was.
    GstPad* pad = gst_element_get_static_pad(m_sink, "sink");
    GstCaps* caps = gst_pad_get_current_caps(pad);
    gst_object_unref(pad);
    if (!caps)
        return;
    GstVideoInfo info;
    if (gst_video_info_from_caps(&info, caps)) {
        const QSize size(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
        if (size != m_size) {
            m_size = size;
            // While Starting no signal is sent here, because the later switch to Running makes
            // setState() emit the new size.
            if (m_state == State::Running)
                emit frameSizeChanged(m_size);
        }
    }
    gst_caps_unref(caps);
}

void FrameSource::poll()
{
    if (!m_open)
        return;
    if (m_state == State::Lost) {
        // m_retrying tells grab() not to wait for a first frame during restarts; a parse failure
        // calls lose() again, which restarts the retry wait.
        if (m_clock.elapsed() - m_lostAt >= m_retryMs) {
            m_retrying = true;
            if (!startPipeline())
                lose(m_lastError);
        }
        return;
    }
    if (!m_pipeline)
        return;

    GstBus* bus = gst_element_get_bus(m_pipeline);
    // Either an error or end of stream counts as a loss; the bus is released before lose(), which
    // destroys the pipeline.
    while (GstMessage* msg = gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))) {
        const bool isError = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR;
        const QString why = isError ? error_text(msg) : QStringLiteral("the device stopped sending pictures");
        gst_message_unref(msg);
        gst_object_unref(bus);
        lose(why);
        return;
    }
    gst_object_unref(bus);

    // Wall-clock time, the same clock the probe stamps buffers with.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 lastBuffer = m_lastBufferAt.load(std::memory_order_relaxed);
    if (lastBuffer > 0) {
        updateSize();
        // Running needs both a buffer and a known size. "webcam on" is logged only after a
        // reported loss, so a first start emits an empty message.
        if (m_state == State::Starting && !m_size.isEmpty()) {
            QString message;
            if (m_reportedLost) {
                m_reportedLost = false;
                message = QStringLiteral("webcam on: %1, %2 x %3").arg(m_device.name).arg(m_size.width()).arg(m_size.height());
                qWarning().noquote() << message;
            }
            setState(State::Running, message);
        }
        // With m_stallMs 3000 and the last buffer 3100 ms ago, the source is lost with "no picture
        // for 3 s".
        if (now - lastBuffer > m_stallMs)
            lose(QStringLiteral("no picture for %1 s").arg(m_stallMs / 1000.0));
    } else if (m_clock.elapsed() - m_startedAt > m_stallMs) {
        // No buffer at all since the start: measured from m_startedAt on the monotonic clock.
        lose(QStringLiteral("no picture for %1 s").arg(m_stallMs / 1000.0));
    }
}

std::optional<imaging::Frame> FrameSource::grab()
{
    if (!m_pipeline || (m_state != State::Running && m_state != State::Starting))
        return std::nullopt;
    // Timeout 0: takes a waiting sample or returns at once.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), 0);
    // Waits up to 250 ms only when nothing has been taken yet, no retry is running, the state is
    // Starting and the start was under 3 s ago; a start at 1000 ms allows the wait at 2500 ms but
    // not at 4200 ms.
    if (!sample && !m_last && !m_retrying && m_state == State::Starting
        && m_clock.elapsed() - m_startedAt < kFirstFrameWindowMs)
        sample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), GstClockTime(kFirstFrameWaitMs) * GST_MSECOND);
    if (sample) {
        // A sample that cannot be converted leaves the previous frame in place.
        if (auto frame = convert(sample))
            m_last = std::move(frame);
        gst_sample_unref(sample);
        // Polling at once moves the source to Running with its first frame, without waiting for
        // the timer.
        if (m_last && m_state == State::Starting)
            poll();
    }
    // With no new sample the last frame is returned again, so callers may see the same picture
    // twice.
    return m_last;
}

std::optional<imaging::Frame> FrameSource::convert(GstSample* sample) const
{
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    // Only BGR samples are taken, the format the caps filter asks for; anything else gives
    // nothing.
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)
        || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGR)
        return std::nullopt;
    GstVideoFrame vframe;
    if (!gst_video_frame_map(&vframe, &info, buffer, GST_MAP_READ))
        return std::nullopt;
    imaging::Frame frame;
    frame.width = GST_VIDEO_FRAME_WIDTH(&vframe);
    frame.height = GST_VIDEO_FRAME_HEIGHT(&vframe);
    // GStreamer's stride and the frame's pitch can differ, so rows are copied one by one with
    // width * 3 bytes each.
    frame.pitch = imaging::Frame::pitchFor(frame.width);
    frame.timestampMs = QDateTime::currentMSecsSinceEpoch();
    frame.bytes = QByteArray(qsizetype(frame.pitch) * frame.height, Qt::Uninitialized);
    const auto* src = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&vframe, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&vframe, 0);
    char* dst = frame.bytes.data();
    // GStreamer delivers the top row first; the picture buffer starts with
    // the bottom row.
    for (int y = 0; y < frame.height; ++y) {
        char* row = dst + qsizetype(frame.height - 1 - y) * frame.pitch;
        std::memcpy(row, src + qsizetype(y) * stride, size_t(frame.width) * 3);
        // The bytes between width * 3 and the pitch are zeroed, since the array was created
        // uninitialised.
        std::memset(row + frame.width * 3, 0, size_t(frame.pitch - frame.width * 3));
    }
    gst_video_frame_unmap(&vframe);
    return frame;
}

// Returns a new reference that the caller must release. The camera is preferred only when it
// implements colour balance and lists at least one channel; otherwise the software videobalance is
// used.
GstElement* FrameSource::balanceElement() const
{
    if (!m_pipeline)
        return nullptr;
    GstElement* camera = gst_bin_get_by_name(GST_BIN(m_pipeline), "camera");
    if (camera && GST_IS_COLOR_BALANCE(camera)
        && gst_color_balance_list_channels(GST_COLOR_BALANCE(camera)) != nullptr)
        return camera;
    if (camera)
        gst_object_unref(camera);
    return gst_bin_get_by_name(GST_BIN(m_pipeline), "balance");
}

// One Control per channel: its label, range and current value; empty when there is no pipeline.
QList<FrameSource::Control> FrameSource::controls() const
{
    QList<Control> result;
    GstElement* element = balanceElement();
    if (!element)
        return result;
    if (GST_IS_COLOR_BALANCE(element)) {
        GstColorBalance* balance = GST_COLOR_BALANCE(element);
        for (const GList* l = gst_color_balance_list_channels(balance); l; l = l->next) {
            auto* channel = GST_COLOR_BALANCE_CHANNEL(l->data);
            Control c;
            c.name = QString::fromUtf8(channel->label);
            c.minimum = channel->min_value;
            c.maximum = channel->max_value;
            c.value = gst_color_balance_get_value(balance, channel);
            result << c;
        }
    }
    gst_object_unref(element);
    return result;
}

bool FrameSource::setControl(const QString& name, int value)
{
    GstElement* element = balanceElement();
    if (!element)
        return false;
    bool done = false;
    if (GST_IS_COLOR_BALANCE(element)) {
        GstColorBalance* balance = GST_COLOR_BALANCE(element);
        for (const GList* l = gst_color_balance_list_channels(balance); l; l = l->next) {
            auto* channel = GST_COLOR_BALANCE_CHANNEL(l->data);
            // Labels match without regard to case; every matching channel is set, and the value is
            // clamped to its range, so 150 on a 0 to 100 channel sets 100.
            if (name.compare(QString::fromUtf8(channel->label), Qt::CaseInsensitive) == 0) {
                gst_color_balance_set_value(balance, channel,
                                            std::clamp(value, channel->min_value, channel->max_value));
                done = true;
            }
        }
    }
    gst_object_unref(element);
    return done;
}

} // namespace korvane::capture

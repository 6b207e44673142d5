#pragma once

#include "capture/capture_device.h"
#include "imaging/frame.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSize>
#include <QTimer>

#include <atomic>
#include <optional>

typedef struct _GstElement GstElement;
typedef struct _GstSample GstSample;

namespace korvane::capture {

// Resolution and frame rate asked of the device; 0 leaves the choice to the
// device (the test pattern then runs at 640 x 480, 15 frames a second).
struct CaptureFormat {
    int width = 0;
    int height = 0;
    int fps = 0;
    bool operator==(const CaptureFormat&) const = default;
};

// A camera or the test pattern as a GStreamer pipeline ending in an appsink
// that keeps only the newest frame (BGR, max-buffers=1, drop=true). The
// streaming thread only hands buffers over; everything here runs on the
// event-loop thread, and nothing waits for the camera longer than a moment.
//
// A device that fails, is unplugged or stops delivering turns the source
// "lost": no frames, size 0 x 0, reported once by stateChanged. The pipeline
// is then restarted every few seconds, so the camera is picked up again
// when it comes back.
class FrameSource : public QObject {
    Q_OBJECT
public:
    enum class State { Off, Starting, Running, Lost };

    struct Control {
        QString name;
        int minimum = 0;
        int maximum = 0;
        int value = 0;
    };

    explicit FrameSource(QObject* parent = nullptr);
    ~FrameSource() override;

    // Starts the device. False when the pipeline cannot be built at all (a
    // missing plugin); a device that is absent or busy gives true and the
    // source goes "lost" and keeps trying it.
    bool open(const CaptureDevice& device, const CaptureFormat& format = {});
    void close();
    bool isOpen() const { return m_open; }

    // The newest frame: one waiting in the sink, else the last one taken.
    // Nothing while the source is off or lost. Waits for a first frame only
    // just after open(), and then for at most a quarter of a second.
    std::optional<imaging::Frame> grab();

    State state() const { return m_state; }
    // Size of the frames delivered; 0 x 0 unless running.
    QSize frameSize() const { return m_state == State::Running ? m_size : QSize(0, 0); }
    const CaptureDevice& device() const { return m_device; }
    const CaptureFormat& format() const { return m_format; }
    QString lastError() const { return m_lastError; }

    // Picture controls of the device (brightness, contrast, hue, saturation);
    // the camera's own where it has them, else done in software.
    QList<Control> controls() const;
    bool setControl(const QString& name, int value);

    // How long without a frame counts as lost, and how often to retry.
    void setTimings(int stallMs, int retryMs);
    GstElement* pipeline() const { return m_pipeline; }

signals:
    void stateChanged(korvane::capture::FrameSource::State state, const QString& message);
    void frameSizeChanged(QSize size);

private:
    void poll();
    bool startPipeline();
    void stopPipeline();
    void lose(const QString& reason);
    void setState(State state, const QString& message);
    void updateSize();
    std::optional<imaging::Frame> convert(GstSample* sample) const;
    GstElement* balanceElement() const;

    QTimer m_poll;
    bool m_open = false;
    CaptureDevice m_device;
    CaptureFormat m_format;
    State m_state = State::Off;
    GstElement* m_pipeline = nullptr;
    GstElement* m_sink = nullptr;
    QSize m_size;
    std::optional<imaging::Frame> m_last;
    QElapsedTimer m_clock;
    qint64 m_startedAt = 0;
    qint64 m_lostAt = 0;
    bool m_reportedLost = false;
    // Set while restarting a lost device: requests then never wait for it.
    bool m_retrying = false;
    QString m_lastError;
    int m_stallMs = 3000;
    int m_retryMs = 5000;
    // Written by the streaming thread for every buffer; read by poll().
    std::atomic<qint64> m_lastBufferAt{0};
};

} // namespace korvane::capture

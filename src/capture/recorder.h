#pragma once

#include "imaging/frame.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

typedef struct _GstElement GstElement;

namespace korvane::capture {

// Records frames into an AVI file (motion JPEG): a GStreamer pipeline
// appsrc ! jpegenc ! avimux ! filesink fed from the frame source at a fixed
// rate, so the file plays at the speed it was recorded whatever the camera
// delivers. The encoding runs on GStreamer's threads; this object only hands
// frames over and watches the bus.
class Recorder : public QObject {
    Q_OBJECT
public:
    using FrameGrabber = std::function<std::optional<imaging::Frame>()>;

    explicit Recorder(QObject* parent = nullptr);
    ~Recorder() override;

    // Starts recording to `file` at `fps` frames a second and the given JPEG
    // quality. The size is taken from the first frame. False (and the
    // reason) when there is no frame or the pipeline cannot start.
    bool start(const QString& file, FrameGrabber grab, int fps, int quality, QString* error = nullptr);
    // Ends the recording; finished() follows once the file is complete.
    void stop();
    // Ends it at once, keeping nothing; finished(false, reason) follows.
    void cancel(const QString& reason);
    bool isRecording() const { return m_pipeline != nullptr; }
    int framesWritten() const { return m_frames; }
    // Longest recording; a forgotten recording must not fill the disk.
    void setTimeLimit(int seconds) { m_limitMs = qint64(seconds) * 1000; }

signals:
    void finished(bool ok, const QString& message);

private:
    void tick();
    void watchBus();
    void finish(bool ok, const QString& message);

    FrameGrabber m_grab;
    QTimer m_tick;
    QTimer m_bus;
    QElapsedTimer m_elapsed;
    GstElement* m_pipeline = nullptr;
    GstElement* m_src = nullptr;
    QSize m_size;
    int m_fps = 15;
    int m_frames = 0;
    bool m_stopping = false;
    qint64 m_stopAt = 0;
    qint64 m_limitMs = 3600 * 1000;
    QString m_file;
};

} // namespace korvane::capture

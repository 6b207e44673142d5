#pragma once

#include "capture/capture_device.h"
#include "capture/frame_source.h"
#include "capture/recorder.h"
#include "imaging/snapshots.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace korvane::capture {

// The camera side of the program without any window: the frame source, the
// snapshot operations, the recorder and the command dispatcher `Actions`.
// The capture form and the main frame's toolbar call it; so do the server
// (live image) and, without a display, code and tests.
class CaptureController : public QObject {
    Q_OBJECT
public:
    enum class Dialog { Display, Format, Source, Compression, Select };

    // `camera` is the value of `--camera`: "test", "none", a device node or
    // a camera's name; empty means the first camera, else the test pattern.
    CaptureController(const QString& home, const QString& camera, QObject* parent = nullptr);
    ~CaptureController() override;

    // Opens the chosen device (nothing for "none"). False when the frame
    // source cannot be built at all ("could not create capture window").
    bool start();
    // Webcam off: no frames, image size 0 x 0.
    void stop();

    // The command words of the toolbar and the help form, compared exactly.
    void Actions(const QString& word);

    // Grabs the current frame into a BMP file; empty means "<home>/qelta.bmp".
    bool CapImageBMP(const QString& fileName);

    // The live image for the web server (see Snapshots::liveImage).
    std::optional<QByteArray> liveImage(const QString& filePath) { return m_snapshots.liveImage(filePath); }

    std::optional<imaging::Frame> grab() { return m_source.grab(); }
    imaging::Snapshots& snapshots() { return m_snapshots; }
    FrameSource& source() { return m_source; }
    Recorder& recorder() { return m_recorder; }
    const QString& home() const { return m_home; }

    // The devices for the selection dialog, and switching to one of them.
    QList<CaptureDevice> devices() const { return list_capture_devices(); }
    std::optional<CaptureDevice> currentDevice() const { return m_device; }
    bool selectDevice(const CaptureDevice& device);
    bool setFormat(const CaptureFormat& format);

    int recordingQuality() const { return m_recordingQuality; }
    void setRecordingQuality(int quality) { m_recordingQuality = std::clamp(quality, 1, 100); }
    // The file "Allocate" prepared; "<home>/TEMP.AVI" until then too.
    QString captureFile() const;
    void stopRecording() { m_recorder.stop(); }

    // Reached through the commands but built elsewhere: the application
    // connects these. Unset ones do nothing.
    std::function<void()> IPretry;
    std::function<void()> SendMail;
    std::function<void(Dialog)> showDialog;
    // Asked before a recording starts; the answer comes back through
    // `answer`, now or later. Unset means yes.
    std::function<void(const QString& question, std::function<void(bool)> answer)> confirmRecording;
    // Puts a picture on the clipboard ("Copy"); there is none without a
    // display, so the desktop sets this.
    std::function<void(const imaging::cDIBSection& picture)> copyToClipboard;
    // Opens a file with the desktop's program for it.
    std::function<void(const QString& file)> openWithShell;

signals:
    void exitRequested();
    // The picture size changed; the form follows it.
    void frameSizeChanged(QSize size);
    // "webcam off: ..." / "webcam on: ...", once each way.
    void statusChanged(const QString& text);
    void deviceChanged(const QString& name);
    void recordingStarted();
    void recordingFinished(bool ok, const QString& message);

private:
    void syncImageSize();
    void saveNumbered(bool jpeg);
    void startAvi();
    void beginRecording();
    void onRecordingFinished(bool ok, const QString& message);
    void allocate();
    void startAudio();

    QString m_home;
    QString m_cameraArg;
    std::optional<CaptureDevice> m_device;
    CaptureFormat m_format;
    FrameSource m_source;
    imaging::Snapshots m_snapshots;
    Recorder m_recorder;
    QString m_captureFile;
    int m_recordingQuality = 85;
};

} // namespace korvane::capture

/*
 * Drives the camera without a window. The constructor wires the frame source's size and state
 * signals to `syncImageSize`, which mirrors the frame size into the shared program state; `start`
 * and `stop` open or close the chosen device. `Actions` maps each command word to a snapshot, a
 * dialog request, a recording step or a callback. A recording goes `startAvi` (optional
 * confirmation), then `beginRecording`, then the recorder's `finished` signal, then
 * `onRecordingFinished`, which copies the capture file over "myvideo.avi". Hooks such as
 * `showDialog` or `confirmRecording` are plain callbacks: an unset one is skipped, or treated as
 * yes.
 */
#include "capture/capture_controller.h"

#include "core/home.h"
#include "core/program_state.h"
#include "imaging/user_message.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QtDebug>

#include <fcntl.h>
#include <unistd.h>

namespace korvane::capture {

namespace {

// The recording runs at 15 frames a second (66 667 microseconds a frame).
constexpr int kRecordingFps = 15;
// "Allocate" reserves this much for the capture file.
constexpr off_t kAllocateBytes = 1000000;

// The message box title is the application name, or a fixed fallback when none is set.
QString app_title()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("Korvane") : name;
}

// The desktop sets its own opener; without one, the desktop's opener
// program is asked.
void default_open(const QString& file)
{
    // The process is started detached; whether it started is not checked.
    QProcess::startDetached(QStringLiteral("xdg-open"), {file});
}

} // namespace

CaptureController::CaptureController(const QString& home, const QString& camera, QObject* parent)
    : QObject(parent)
    , m_home(home)
    , m_cameraArg(camera)
    , m_snapshots(home, {})
{
    openWithShell = default_open;
    // Snapshots take their frames from the same source as the preview and the recorder.
    m_snapshots.setFrameGrabber([this] { return m_source.grab(); });
    // Every size change is written to the program state before listeners hear of it.
    connect(&m_source, &FrameSource::frameSizeChanged, this, [this](QSize size) {
        syncImageSize();
        emit frameSizeChanged(size);
    });
    // A state change resyncs the size too, since it can change the frame size; an empty message is
    // not forwarded.
    connect(&m_source, &FrameSource::stateChanged, this, [this](FrameSource::State, const QString& message) {
        syncImageSize();
        if (!message.isEmpty())
            emit statusChanged(message);
    });
    connect(&m_recorder, &Recorder::finished, this, &CaptureController::onRecordingFinished);
}

CaptureController::~CaptureController()
{
    // The size is read elsewhere as "webcam on"; it must not outlive us.
    core::state().ImageWidth = 0;
    core::state().ImageHeight = 0;
}

bool CaptureController::start()
{
    // No camera wanted: don't load the capture framework and its plugins
    // just to learn which cameras there are.
    if (m_cameraArg.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
        // Clearing the device also makes `setFormat` refuse until another device is chosen.
        m_device.reset();
        stop();
        return true;
    }
    QString message;
    // A fallback notice from `choose_device` is shown as a warning but does not stop the start.
    m_device = choose_device(m_cameraArg, list_capture_devices(), &message);
    if (!message.isEmpty())
        imaging::show_message(message, app_title(), imaging::MessageIcon::Warning);
    // Reached only when the trimmed argument is "none", for instance with surrounding spaces; this
    // is handled like the branch above.
    if (!m_device) {
        stop();
        return true;
    }
    // Failing to open is the only case that returns false. The size is still synced, so the shared
    // state matches what the source now reports.
    if (!m_source.open(*m_device, m_format)) {
        imaging::show_message(QStringLiteral("could not create capture window"), app_title(),
                              imaging::MessageIcon::Critical);
        qWarning().noquote() << "capture:" << m_source.lastError();
        syncImageSize();
        return false;
    }
    emit deviceChanged(m_device->name);
    syncImageSize();
    return true;
}

void CaptureController::stop()
{
    // A running recording is cancelled, not finished, before its frame source goes away.
    if (m_recorder.isRecording())
        m_recorder.cancel(QStringLiteral("the webcam was switched off"));
    m_source.close();
    syncImageSize();
}

// The shared fields are 16-bit: a width of 40000 is stored as 32767, and a negative one as 0.
void CaptureController::syncImageSize()
{
    const QSize size = m_source.frameSize();
    core::state().ImageWidth = qint16(std::clamp(size.width(), 0, 32767));
    core::state().ImageHeight = qint16(std::clamp(size.height(), 0, 32767));
}

bool CaptureController::selectDevice(const CaptureDevice& device)
{
    // On failure only `m_format` is restored; the device and the camera argument stay as they
    // were.
    const CaptureFormat keep = m_format;
    // A size chosen for one camera may not suit another.
    m_format = {};
    if (!m_source.open(device, m_format)) {
        m_format = keep;
        return false;
    }
    m_device = device;
    // Storing the path (or "test") lets a later `start` reopen this same device through
    // `choose_device`.
    m_cameraArg = device.isTestPattern() ? QStringLiteral("test") : device.path;
    emit deviceChanged(device.name);
    syncImageSize();
    return true;
}

bool CaptureController::setFormat(const CaptureFormat& format)
{
    if (!m_device)
        return false;
    // On failure the old format is reopened on the same device. The outcome of that reopen is not
    // checked, and false is returned.
    const CaptureFormat keep = m_format;
    m_format = format;
    if (!m_source.open(*m_device, m_format)) {
        m_format = keep;
        m_source.open(*m_device, m_format);
        return false;
    }
    syncImageSize();
    return true;
}

QString CaptureController::captureFile() const
{
    return m_captureFile.isEmpty() ? m_home + QStringLiteral("/TEMP.AVI") : m_captureFile;
}

bool CaptureController::CapImageBMP(const QString& fileName)
{
    return m_snapshots.CapImageBMP(fileName);
}

void CaptureController::Actions(const QString& word)
{
    // Dialogs are only requests to the `showDialog` hook; without it, those words do nothing.
    auto dialog = [this](Dialog d) {
        if (showDialog)
            showDialog(d);
    };
    if (word == QLatin1String("Copy")) {
        // With no frame (webcam off) or a failed conversion, nothing goes on the clipboard.
        if (const auto frame = grab()) {
            imaging::cDIBSection picture;
            if (picture.CreateFromFrame(*frame) && copyToClipboard)
                copyToClipboard(picture);
        }
    } else if (word == QLatin1String("Display")) {
        dialog(Dialog::Display);
    } else if (word == QLatin1String("Format")) {
        dialog(Dialog::Format);
        // Emitted once `showDialog` returns, with whatever size the source reports then.
        emit frameSizeChanged(m_source.frameSize());
    } else if (word == QLatin1String("Allocate")) {
        allocate();
    } else if (word == QLatin1String("StartAVI")) {
        startAvi();
    } else if (word == QLatin1String("Exit")) {
        stop();
        emit exitRequested();
    } else if (word == QLatin1String("Source")) {
        dialog(Dialog::Source);
    } else if (word == QLatin1String("SaveBMP")) {
        saveNumbered(false);
    } else if (word == QLatin1String("SaveJPEG")) {
        saveNumbered(true);
    } else if (word == QLatin1String("Select")) {
        dialog(Dialog::Select);
    } else if (word == QLatin1String("Compression")) {
        dialog(Dialog::Compression);
    } else if (word == QLatin1String("Audio")) {
        startAudio();
    } else if (word == QLatin1String("IPretry")) {
        if (IPretry)
            IPretry();
    } else if (word == QLatin1String("SendMail")) {
        if (SendMail)
            SendMail();
    }
    // "Preview", "Scale" and unknown words: nothing.
}

void CaptureController::saveNumbered(bool jpeg)
{
    // Pictures go under the site root in "JPEG" or "BMP", created on demand.
    const QString folder = core::site_root(m_home) + (jpeg ? QStringLiteral("/JPEG") : QStringLiteral("/BMP"));
    QDir().mkpath(folder);
    const QString candidate =
        imaging::Snapshots::nextFreeName(folder, QStringLiteral("qelta"), jpeg ? QStringLiteral(".jpg") : QStringLiteral(".bmp"));
    // With no free name, nothing is saved and nothing is said.
    if (candidate.isEmpty())
        return;
    if (!jpeg) {
        CapImageBMP(candidate);
        return;
    }
    QString path = candidate;
    // `path` is passed by reference to the JPEG save; only failure is reported.
    if (!m_snapshots.SaveJPEGviaClipBoard(path))
        imaging::show_message(QStringLiteral("Sorry, image JPEG not saved"));
}

void CaptureController::allocate()
{
    // From now on `captureFile` returns this path, even if the reservation below fails.
    m_captureFile = m_home + QStringLiteral("/TEMP.AVI");
    // Reserve the space now so that a recording does not start on a full
    // disk; the recording itself rewrites the file from its start.
    const QByteArray native = QFile::encodeName(m_captureFile);
    // There is no O_TRUNC, so an existing file keeps its contents and only missing space is added.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT, 0666);
    if (fd < 0) {
        qWarning().noquote() << "capture file not allocated:" << m_captureFile;
        return;
    }
    // `posix_fallocate` returns an error number instead of setting errno, so any nonzero result is
    // failure; the file is closed either way.
    if (::posix_fallocate(fd, 0, kAllocateBytes) != 0)
        qWarning().noquote() << "capture file not allocated:" << m_captureFile;
    ::close(fd);
}

void CaptureController::startAvi()
{
    // A second "StartAVI" during a recording is ignored.
    if (m_recorder.isRecording())
        return;
    if (!confirmRecording) {
        beginRecording();
        return;
    }
    // The answer may arrive after this object is gone; the guard drops it then.
    QPointer<CaptureController> self(this);
    confirmRecording(QStringLiteral("Record a video to %1?\n\nEnd the recording with Stop (or Esc).")
                         .arg(QDir::toNativeSeparators(captureFile())),
                     [self](bool yes) {
                         if (!self)
                             return;
                         if (yes) {
                             self->beginRecording();
                             return;
                         }
                         // A "no" is reported as an unsuccessful finish, so listeners see one
                         // outcome per request.
                         emit self->recordingFinished(false, QStringLiteral("Recording cancelled; myvideo.avi was not changed."));
                     });
}

void CaptureController::beginRecording()
{
    // Checked again because the confirmation may come later, after another recording has started.
    if (m_recorder.isRecording())
        return;
    QString why;
    // The recorder pulls frames itself through this grabber, at 15 a second, with the quality set
    // in the compression dialog.
    if (!m_recorder.start(captureFile(), [this] { return m_source.grab(); }, kRecordingFps, m_recordingQuality, &why)) {
        const QString text = QStringLiteral("Recording not started: %1. myvideo.avi was not changed.").arg(why);
        imaging::show_message(text, app_title(), imaging::MessageIcon::Warning);
        emit recordingFinished(false, text);
        return;
    }
    emit recordingStarted();
}

void CaptureController::onRecordingFinished(bool ok, const QString& message)
{
    const QString target = m_home + QStringLiteral("/myvideo.avi");
    if (!ok) {
        const QString text = QStringLiteral("Recording failed: %1. myvideo.avi was not changed.").arg(message);
        imaging::show_message(text, app_title(), imaging::MessageIcon::Warning);
        emit recordingFinished(false, text);
        return;
    }
    // Copy beside the target, then rename over it: an earlier video is
    // replaced only by a complete new one.
    const QString temp = m_home + QStringLiteral("/.myvideo.avi.part");
    // A leftover part file from an earlier attempt would make `QFile::copy` fail, because it does
    // not overwrite.
    QFile::remove(temp);
    // The temp file sits in the same folder as the target, so `rename` replaces the target in one
    // step.
    if (!QFile::copy(captureFile(), temp) || ::rename(QFile::encodeName(temp).constData(),
                                                      QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temp);
        const QString text = QStringLiteral("Recording failed: %1 could not be copied to myvideo.avi. "
                                            "myvideo.avi was not changed.")
                                 .arg(QFileInfo(captureFile()).fileName());
        imaging::show_message(text, app_title(), imaging::MessageIcon::Warning);
        emit recordingFinished(false, text);
        return;
    }
    // The new video is opened only when an opener is set.
    if (QFileInfo::exists(target) && openWithShell)
        openWithShell(target);
    emit recordingFinished(true, QString());
}

void CaptureController::startAudio()
{
    // The plain name is tried before the ".exe" one; the first executable found is started
    // detached in the home folder.
    for (const QString& name : {QStringLiteral("LireAudioWav"), QStringLiteral("LireAudioWav.exe")}) {
        const QString program = m_home + u'/' + name;
        if (QFileInfo(program).isExecutable()) {
            QProcess::startDetached(program, {}, m_home);
            return;
        }
    }
    imaging::show_message(QStringLiteral("The audio recorder LireAudioWav was not found in %1.").arg(m_home),
                          app_title(), imaging::MessageIcon::Warning);
}

} // namespace korvane::capture

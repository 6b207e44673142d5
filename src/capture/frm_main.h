#pragma once

#include "capture/capture_controller.h"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QDialog;

namespace korvane::capture {

// How the capture form shows the picture (the "Display" dialog).
struct PreviewOptions {
    bool scale = true;   // stretch the picture to the window
    int rateMs = 66;     // time between preview frames
    bool clock = true;   // the date and time on the bottom line
};

// Sends message boxes of the program to QMessageBox (non-blocking). The
// desktop program calls this once after creating its QApplication.
void install_message_boxes();

// The capture form: the camera's picture refreshed every 66 ms, the date and
// time in red centred on its bottom line every 1.5 s, the command words in
// its context menu. The work is done by the controller.
class frmMain : public QWidget {
    Q_OBJECT
public:
    explicit frmMain(CaptureController& controller, QWidget* parent = nullptr);
    ~frmMain() override;

    CaptureController& controller() { return m_controller; }
    const PreviewOptions& previewOptions() const { return m_options; }
    void setPreviewOptions(const PreviewOptions& options);
    QString clockText() const { return m_clockText; }

    // Sizes the form to the picture (the host window follows the video).
    void SizeToVideo();

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void refreshPreview();
    void tickClock();
    void showDialog(CaptureController::Dialog which);
    void showRecording();

    CaptureController& m_controller;
    PreviewOptions m_options;
    QTimer m_preview;
    QTimer m_clock; // Timer2
    QImage m_picture;
    QString m_clockText;
    QString m_status;
    QPointer<QDialog> m_recording;
};

} // namespace korvane::capture

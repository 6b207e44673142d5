#pragma once

#include <QString>

namespace korvane::core {

// State that several windows and subsystems share for the life of the
// process. Only the event-loop thread touches it.
struct ProgramState {
    // Public IPv4 address in dotted form; "127.0.0.1" when off line or unknown.
    QString CurrentIP = QStringLiteral("127.0.0.1");
    // Size of the frames the camera delivers; 0 x 0 means the webcam is off.
    qint16 ImageWidth = 0;
    qint16 ImageHeight = 0;
    // Login on the directory web service; empty when none.
    QString UserLogin;
    // A directory window is downloading its list; tray clicks are ignored.
    bool DirectoryBusy = false;
    qint16 MainWindowState = 0;
    bool FrameClosing = false;
    // One entry per generated page, each ended by "@@".
    QString GenerationLog;
};

ProgramState& state();

} // namespace korvane::core

#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QCoreApplication;
class QNetworkAccessManager;

namespace korvane::core {
class Settings;
}
namespace korvane::capture {
class CaptureController;
}
namespace korvane::server {
class Vyx_Server;
}
namespace korvane::publish {
class Presence;
struct WebcamPageContext;
} // namespace korvane::publish

namespace korvane::app {

// Windows that `--open NAME` knows. The program without windows accepts the
// names too and opens nothing.
QStringList window_names();

// What the running program hands its shell once the server listens.
struct RunContext {
    QString home;
    QString servedRoot;
    core::Settings& settings;
    capture::CaptureController& capture;
    server::Vyx_Server& server;
    QNetworkAccessManager& network;
    publish::Presence& presence;
    publish::WebcamPageContext& webcamPage;
    // This start created the served tree (the first run).
    bool firstRun = false;
    // The window `--open` named, empty for none.
    QString openWindow;
};

// Everything that differs between the program without windows and the
// desktop program. The shared run function calls it at fixed points.
class Shell {
public:
    virtual ~Shell() = default;
    // The application object: QCoreApplication, or QApplication with windows.
    virtual std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) = 0;
    // A message for the user (a message box, or standard error).
    virtual void message(const QString& text, bool warning) = 0;
    // Another copy serves this home folder already; this one ends.
    virtual void anotherCopyRuns(const QString& home) { (void)home; }
    // The program file the start-up entries run.
    virtual QString entryProgram() const;
    // Before the camera opens (message boxes of the capture side).
    virtual void beforeCapture() {}
    // The server listens: windows, tray icon and the like. Returns false to
    // end the program at once.
    virtual bool started(RunContext& context) = 0;
    // The webcam page to show (the browser, or a printed line).
    virtual void openPage(const QString& page);
    // The event loop ended; what `started` made goes now, while the
    // objects of the context still exist.
    virtual void finished() {}
};

// Serves without windows: messages on standard error, pages printed.
class HeadlessShell : public Shell {
public:
    std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) override;
    void message(const QString& text, bool warning) override;
    bool started(RunContext&) override { return true; }
};

// Windows are wanted when a display is named, no option says otherwise and
// the display answers (a stale DISPLAY is said once on standard error).
bool wants_desktop(int argc, char** argv);

// The whole program between its command line and the end of its event loop.
int run(int& argc, char** argv, Shell& shell);

} // namespace korvane::app

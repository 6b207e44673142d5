#pragma once

#include "app/cadre.h"
#include "app/help_panel.h"
#include "app/run.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLocalServer;

namespace korvane::capture {
class frmMain;
}

namespace korvane::app {

class Icon_in_taskbar;

// The desktop program's side of the run: the notification icon, the help
// panel, the main frame and the other windows, opened on demand. The
// program lives until "Quit" (or "Exit" in the help panel); closing a
// window leaves the server running.
class DesktopShell : public Shell {
public:
    DesktopShell();
    ~DesktopShell() override;

    std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) override;
    void message(const QString& text, bool warning) override;
    void anotherCopyRuns(const QString& home) override;
    QString entryProgram() const override;
    void beforeCapture() override;
    bool started(RunContext& context) override;
    void openPage(const QString& page) override;
    void finished() override;

    // Windows by name ("help", "frame", "site", ...); false for a name the
    // program has no window for.
    bool openWindow(const QString& name);
    void showHelp();
    void showFrame();
    void quit();

    Icon_in_taskbar* tray() const { return m_tray.get(); }
    Cadre* frame() const { return m_frame; }
    Help* help() const { return m_help; }
    // Where the directory windows plug in: one opener per window name.
    void addWindow(const QString& name, std::function<void()> open) { m_openers.insert(name, std::move(open)); }

private:
    void listenForOtherCopies(const QString& home);

    RunContext* m_ctx = nullptr;
    std::unique_ptr<Icon_in_taskbar> m_tray;
    QPointer<Cadre> m_frame;
    QPointer<Help> m_help;
    QPointer<QWidget> m_site;
    QMap<QString, std::function<void()>> m_openers;
    QLocalServer* m_local = nullptr;
    bool m_noTrayHost = false;
};

// The name of the local socket a running desktop copy listens on.
QString desktop_socket_name(const QString& home);

} // namespace korvane::app

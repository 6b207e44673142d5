#pragma once

#include "app/tray_state.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>

namespace korvane::core {
class Settings;
}

namespace korvane::app {

// The notification icon (the start-up form `Icon_in_taskbar` of the
// program): its picture and tip say every ten seconds whether the machine
// is on line, whether a public address is known and whether the webcam
// delivers images. A left click or a right click opens the help panel; its
// menu offers "Lauch Webcam" and "Quit".
class Icon_in_taskbar : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> showHelp;  // Help.Initialize
        std::function<void()> showFrame; // Cadre.Show
        std::function<void()> quit;      // unload everything
        std::function<bool()> connected; // ConnectionState
    };

    Icon_in_taskbar(core::Settings& settings, Hooks hooks, QObject* parent = nullptr);

    // Adds the icon with `ImageR` and "Please wait" and starts `Timer1`.
    // Where there is no notification area, says so once (`noTrayHost`) and
    // adds the icon as soon as one appears.
    void start();

    // One tick of the status check.
    void statusCheck();
    // A mouse message of the icon.
    void trayMessage(TrayMouse message);

    void ChangeIcon(TrayPicture picture);
    void UpdateTip(const QString& text);

    TrayPicture picture() const { return m_picture; }
    QString tip() const { return m_icon.toolTip(); }
    QSystemTrayIcon& trayIcon() { return m_icon; }
    QMenu& MenuIcon() { return m_menu; }
    QTimer& Timer1() { return m_timer1; }
    QTimer& Timer2() { return m_timer2; }
    const RegistrationRefresh& refresh() const { return m_refresh; }
    bool trayHost() const { return m_icon.isVisible(); }

    static QIcon pictureIcon(TrayPicture picture);

signals:
    // There is no notification area to show the icon in (said once).
    void noTrayHost();

private:
    void addIconWhenPossible();

    core::Settings& m_settings;
    Hooks m_hooks;
    QSystemTrayIcon m_icon;
    QMenu m_menu;
    QTimer m_timer1;
    QTimer m_timer2;
    RegistrationRefresh m_refresh;
    TrayPicture m_picture = TrayPicture::ImageR;
    bool m_saidNoHost = false;
};

} // namespace korvane::app

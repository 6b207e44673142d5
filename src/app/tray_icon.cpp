/*
 * Runs the notification-area icon: a menu and clicks forwarded to hooks, and two timers that poll
 * the program's state. start must be called to show the icon and begin the 10-second status check.
 * statusCheck gathers settings and shared state into TrayInputs and lets status_check choose the
 * picture and tip. The first time the result asks for it, statusCheck starts the 60-second timer,
 * which ticks the refresh helper with the current image size.
 */
#include "app/tray_icon.h"

#include "core/program_state.h"
#include "core/settings.h"

namespace korvane::app {

Icon_in_taskbar::Icon_in_taskbar(core::Settings& settings, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_hooks(std::move(hooks))
{
    m_menu.setTitle(QStringLiteral("About"));
    QAction* launch = m_menu.addAction(QStringLiteral("Lauch Webcam"));
    launch->setObjectName(QStringLiteral("menu0"));
    QAction* quit = m_menu.addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("menu1"));
    // Each hook is tested before the call, so a shell may leave any of them unset.
    connect(launch, &QAction::triggered, this, [this] {
        if (m_hooks.showFrame)
            m_hooks.showFrame();
    });
    connect(quit, &QAction::triggered, this, [this] {
        if (m_hooks.quit)
            m_hooks.quit();
    });
    m_icon.setContextMenu(&m_menu);
    // Qt reports a left press as Trigger and a right press as Context (the
    // menu opens then); both stand for the clicks that open the panel.
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            trayMessage(TrayMouse::LeftDown);
        else if (reason == QSystemTrayIcon::Context)
            trayMessage(TrayMouse::RightUp);
    });

    m_timer1.setInterval(10'000);
    connect(&m_timer1, &QTimer::timeout, this, &Icon_in_taskbar::statusCheck);
    m_timer2.setInterval(60'000);
    connect(&m_timer2, &QTimer::timeout, this, [this] {
        m_refresh.tick(m_settings, core::state().ImageWidth, core::state().ImageHeight);
    });
}

QIcon Icon_in_taskbar::pictureIcon(TrayPicture picture)
{
    switch (picture) {
    case TrayPicture::ImageJ: return QIcon(QStringLiteral(":/korvane/tray-yellow.png"));
    case TrayPicture::ImageV: return QIcon(QStringLiteral(":/korvane/tray-green.png"));
    // ImageR, and any value outside the three listed, falls through to the red picture.
    case TrayPicture::ImageR: break;
    }
    return QIcon(QStringLiteral(":/korvane/tray-red.png"));
}

void Icon_in_taskbar::start()
{
    ChangeIcon(TrayPicture::ImageR);
    UpdateTip(QLatin1String(kTipWait));
    addIconWhenPossible();
    m_timer1.start();
}

void Icon_in_taskbar::addIconWhenPossible()
{
    if (m_icon.isVisible())
        return;
    // Without a tray host the icon stays hidden, and statusCheck retries every 10 seconds once
    // start has run.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_icon.show();
        return;
    }
    // noTrayHost is emitted at most once per object, however many retries fail.
    if (!m_saidNoHost) {
        m_saidNoHost = true;
        emit noTrayHost();
    }
}

void Icon_in_taskbar::ChangeIcon(TrayPicture picture)
{
    m_picture = picture;
    m_icon.setIcon(pictureIcon(picture));
}

void Icon_in_taskbar::UpdateTip(const QString& text)
{
    m_icon.setToolTip(tray_tip(text));
}

void Icon_in_taskbar::statusCheck()
{
    // A notification area that appeared since the start gets the icon now.
    addIconWhenPossible();
    TrayInputs in;
    in.connected = m_hooks.connected ? m_hooks.connected() : false;
    // Settings are read only while connected. Otherwise the login and stored values keep their
    // defaults and the shared UserLogin is left as it was.
    if (in.connected) {
        in.login = m_settings.value(QStringLiteral("login"));
        core::state().UserLogin = in.login;
        in.storedIP = m_settings.value(QStringLiteral("IP"));
        in.storedWH = m_settings.value(QStringLiteral("ImageWH"));
    }
    in.currentIP = core::state().CurrentIP;
    in.imageWidth = core::state().ImageWidth;
    in.imageHeight = core::state().ImageHeight;
    const TrayStatus s = status_check(in);
    if (s.outOfDate) {
        ChangeIcon(TrayPicture::ImageR);
        UpdateTip(QLatin1String(kTipConfiguration));
    }
    ChangeIcon(s.picture);
    UpdateTip(s.tip);
    // The minute timer starts on the first check that asks for it and is not stopped here.
    if (s.startTimer2 && !m_timer2.isActive())
        m_timer2.start();
}

void Icon_in_taskbar::trayMessage(TrayMouse message)
{
    // Whether a click opens help depends on the click kind and on DirectoryBusy, as opens_help
    // decides.
    if (opens_help(message, core::state().DirectoryBusy) && m_hooks.showHelp)
        m_hooks.showHelp();
}

} // namespace korvane::app

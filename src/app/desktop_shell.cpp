/*
 * Runs the program's desktop front end: the QApplication, which keeps running with no window open,
 * a notification icon, and windows opened by name through m_openers. started stores the run's
 * context in m_ctx, gives the capture controller its mail, shell and clipboard hooks, and
 * registers the openers that the tray, the help panel and a local socket reach. A second launch
 * for the same home folder connects to that socket and sends "show", and the running copy raises
 * its frame or opens its help panel. finished, also run by the destructor, deletes the windows
 * first and clears m_ctx, after which showHelp and showFrame do nothing.
 */
#include "app/desktop_shell.h"

#include "app/cadre.h"
#include "app/help_panel.h"
#include "app/tray_icon.h"
#include "capture/capture_controller.h"
#include "capture/frm_main.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "mail/send_mail_dialog.h"
#include "publish/connection.h"
#include "publish/presence.h"
#include "publish/webcam_page.h"
#include "site/generator_window.h"
#ifdef KORVANE_DIRECTORY_UI
#include "directory/frm_list_webcams.h"
#include "directory/frm_tv_radios.h"
#endif

#include <QApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QUrl>

#include <cstdio>

namespace korvane::app {

// One name per home folder: the first 16 hex digits of the SHA-1 of its path, so two copies with
// the same home meet on the same name while different homes do not.
QString desktop_socket_name(const QString& home)
{
    return QStringLiteral("korvane-desktop-")
           + QString::fromLatin1(QCryptographicHash::hash(home.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

DesktopShell::DesktopShell() = default;

DesktopShell::~DesktopShell()
{
    finished();
}

void DesktopShell::finished()
{
    // Windows go before the objects they show (the run's capture and server).
    delete m_frame.data();
    delete m_help.data();
    delete m_site.data();
    m_tray.reset();
    delete m_local;
    m_local = nullptr;
    // m_ctx is cleared so showHelp and showFrame return at once if still reached.
    m_ctx = nullptr;
}

std::unique_ptr<QCoreApplication> DesktopShell::makeApplication(int& argc, char** argv)
{
    auto app = std::make_unique<QApplication>(argc, argv);
    // The server lives on behind the notification icon until "Quit".
    QApplication::setQuitOnLastWindowClosed(false);
    QIcon icon;
    // For each listed size the image korvane-<size>.png is taken from the Qt resources.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/korvane/korvane-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
    QApplication::setDesktopFileName(QStringLiteral("korvane"));
    return app;
}

void DesktopShell::message(const QString& text, bool warning)
{
    // Messages go to standard error as well as to a box that does not block and deletes itself
    // when closed.
    std::fprintf(stderr, "korvane: %s\n", qPrintable(text));
    auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, QStringLiteral("Korvane"),
                                text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void DesktopShell::anotherCopyRuns(const QString& home)
{
    // Started again from the application menu: the running copy shows its
    // windows, which matters most where there is no notification area.
    QLocalSocket socket;
    socket.connectToServer(desktop_socket_name(home));
    // The second copy waits up to one second for the running one; when none listens, nothing is
    // sent.
    if (socket.waitForConnected(1000)) {
        // listenForOtherCopies acts on any text that starts with "show".
        socket.write("show\n");
        socket.waitForBytesWritten(1000);
    }
}

QString DesktopShell::entryProgram() const
{
    // The entries run `korvane`, which opens the windows where there is a
    // display and serves without them elsewhere.
    const QString sibling = QCoreApplication::applicationDirPath() + QStringLiteral("/korvane");
    // Falls back to this program's own path when there is no executable korvane beside it.
    return QFileInfo(sibling).isExecutable() ? sibling : QCoreApplication::applicationFilePath();
}

void DesktopShell::beforeCapture()
{
    capture::install_message_boxes();
}

void DesktopShell::openPage(const QString& page)
{
    QDesktopServices::openUrl(publish::target_url(page));
}

void DesktopShell::listenForOtherCopies(const QString& home)
{
    // Parented to the application, so it lives as long as the application unless finished deletes
    // it first.
    m_local = new QLocalServer(qApp);
    const QString name = desktop_socket_name(home);
    // removeServer clears a name left behind by a run that ended without closing it, which would
    // otherwise make listen fail.
    QLocalServer::removeServer(name);
    // UserAccessOption limits connections to the same user.
    m_local->setSocketOptions(QLocalServer::UserAccessOption);
    // If listening fails, other copies cannot reach this one, and the run goes on.
    if (!m_local->listen(name))
        return;
    QObject::connect(m_local, &QLocalServer::newConnection, m_local, [this] {
        // Takes every pending connection; each socket deletes itself once disconnected.
        while (QLocalSocket* s = m_local->nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::readyRead, s, [this, s] {
                if (s->readAll().startsWith("show")) {
                    // A visible frame is raised and activated; otherwise the help panel opens,
                    // which also serves desktops with no notification area.
                    if (m_frame && m_frame->isVisible()) {
                        m_frame->raise();
                        m_frame->activateWindow();
                    } else {
                        showHelp();
                    }
                }
                // Whatever was read, the connection is then closed.
                s->disconnectFromServer();
            });
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

bool DesktopShell::started(RunContext& ctx)
{
    m_ctx = &ctx;
    auto& capture = ctx.capture;
    const QString home = ctx.home;
    // Saves the current picture as a JPEG at the given path through the capture's clipboard route;
    // the path is copied into a local because SaveJPEGviaClipBoard takes a non-const reference.
    const mail::SnapshotHook photo = [&capture](const QString& path) {
        QString target = path;
        return capture.snapshots().SaveJPEGviaClipBoard(target);
    };
    // Hooks for the capture controller: mail opens the send-mail dialog with the snapshot hook,
    // files open with the desktop's default application, pictures go to the clipboard.
    capture.SendMail = [home, photo] { mail::open_send_mail_dialog(nullptr, home, photo); };
    capture.openWithShell = [](const QString& file) { QDesktopServices::openUrl(QUrl::fromLocalFile(file)); };
    capture.copyToClipboard = [](const imaging::cDIBSection& picture) { picture.CopyToClipboard(false); };

    m_openers.insert(QStringLiteral("help"), [this] { showHelp(); });
    m_openers.insert(QStringLiteral("frame"), [this] { showFrame(); });
    // The site generator window is created on first use and reused after.
    m_openers.insert(QStringLiteral("site"), [this] {
        if (!m_site)
            m_site = new site::Generer_siteweb(m_ctx->home, m_ctx->settings);
        m_site->show();
        m_site->raise();
    });
#ifdef KORVANE_DIRECTORY_UI
    // The directory windows exist where Qt Multimedia was there to build
    // their player; elsewhere the help panel says they are missing.
    const auto putHelpAway = [this] {
        if (m_help)
            m_help->close();
    };
    // open_tv_radios may give null, in which case no hook is set.
    addWindow(QStringLiteral("radios-tv"), [this, putHelpAway] {
        putHelpAway();
        directory::FrmTVRadios* w = directory::open_tv_radios(m_ctx->settings, m_ctx->webcamPage.hosts);
        if (w)
            w->unloadHelpPanel = putHelpAway;
    });
    addWindow(QStringLiteral("webcams"), [this, photo, putHelpAway] {
        // The list window is set up through a callback that wires its help, mail, page and address
        // hooks.
        directory::open_list_webcams(
            m_ctx->settings, m_ctx->webcamPage.hosts, [this, photo, putHelpAway](directory::FrmListWebcams* list) {
                list->unloadHelpPanel = putHelpAway;
                list->openMailForm = [this, photo](const QString& address) {
                    mail::open_send_mail_dialog(nullptr, m_ctx->home, photo)->setRecipient(address);
                };
                list->showWebcamPage = [this] {
                    QString page;
                    QString error;
                    // Only a write failure is shown to the user.
                    if (publish::ShowWebcamPage(page, m_ctx->webcamPage, &error)
                        == publish::WebcamPageResult::WriteFailed)
                        message(error, true);
                };
                list->openPage = [](const QString& page) { QDesktopServices::openUrl(publish::target_url(page)); };
            });
    });
#endif

    Icon_in_taskbar::Hooks hooks;
    hooks.showHelp = [this] { showHelp(); };
    hooks.showFrame = [this] { showFrame(); };
    hooks.quit = [this] { quit(); };
    hooks.connected = [] { return publish::ConnectionState(); };
    m_tray = std::make_unique<Icon_in_taskbar>(ctx.settings, hooks);
    // A missing notification area sets m_noTrayHost and is reported on standard error.
    QObject::connect(m_tray.get(), &Icon_in_taskbar::noTrayHost, m_tray.get(), [this] {
        m_noTrayHost = true;
        std::fprintf(stderr, "korvane: no notification area on this desktop; open Korvane again from the "
                             "application menu to show its windows\n");
    });
    // m_noTrayHost is tested right after start, so it counts only if noTrayHost has been delivered
    // by then.
    m_tray->start();
    listenForOtherCopies(home);

    // The first run, or a desktop without a notification area, opens the
    // help panel; `--open` names a window of its own.
    if (ctx.firstRun || m_noTrayHost)
        showHelp();
    if (m_noTrayHost) {
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Korvane"),
                                    QStringLiteral("No notification area was found on this desktop. Korvane keeps "
                                                   "serving; open its windows again from the Korvane entry of the "
                                                   "application menu."),
                                    QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    }
    // --open names a window through the openers; an unknown name is ignored.
    if (!ctx.openWindow.isEmpty())
        openWindow(ctx.openWindow);
    // Always reports a successful start.
    return true;
}

bool DesktopShell::openWindow(const QString& name)
{
    // Names are matched in lower case, so "Help" and "help" open the same window; false for an
    // unknown name.
    const auto it = m_openers.constFind(name.toLower());
    if (it == m_openers.constEnd())
        return false;
    (*it)();
    return true;
}

void DesktopShell::showHelp()
{
    // Does nothing before started or after finished.
    if (!m_ctx)
        return;
    HelpActions a;
    a.showFrame = [this] { showFrame(); };
    a.openWindow = [this](const QString& name) { return openWindow(name); };
    a.showWebcamPage = [this](const QString& url) {
        QString page = url;
        QString error;
        if (publish::ShowWebcamPage(page, m_ctx->webcamPage, &error) == publish::WebcamPageResult::WriteFailed)
            message(error, true);
    };
    a.sendMail = [this] { m_ctx->capture.Actions(QStringLiteral("SendMail")); };
    a.quit = [this] { quit(); };
    a.connected = [] { return publish::ConnectionState(); };
    a.registerAddress = [this](const QString& login) { m_ctx->presence.RegisterAddress(login); };
    a.frameShowsWebcam = [this] {
        // The frame counts as showing the webcam only when it exists, is visible, has a non-zero
        // picture height and is in the normal state.
        return m_frame && m_frame->isVisible() && core::state().ImageHeight != 0 && core::state().MainWindowState == 0;
    };
    // The login and served folder are read at each call, but the actions reach Help only when it
    // is first created; later calls reuse the panel and run Initialize again.
    a.login = m_ctx->settings.value(QStringLiteral("login"));
    a.siteFolder = m_ctx->servedRoot;
    if (!m_help)
        m_help = new Help(a);
    m_help->Initialize();
}

void DesktopShell::showFrame()
{
    if (!m_ctx)
        return;
    // The frame is created when none exists and deletes itself when closed.
    if (!m_frame) {
        CadreContext c{m_ctx->home,
                       m_ctx->settings,
                       m_ctx->capture,
                       m_ctx->server,
                       m_ctx->network,
                       m_ctx->webcamPage.hosts,
                       [] { return publish::ConnectionState(); },
                       [this](const QString& url) {
                           // Shows the webcam page for the given address; the result is not
                           // reported here.
                           QString page = url;
                           publish::ShowWebcamPage(page, m_ctx->webcamPage);
                       },
                       [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); }};
        m_frame = new Cadre(c);
        m_frame->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_frame->show();
    m_frame->raise();
}

void DesktopShell::quit()
{
    // "Quit" and "Exit": every window closes, then the program ends.
    if (m_frame)
        m_frame->close();
    if (m_help)
        m_help->close();
    for (QWidget* w : QApplication::topLevelWidgets())
        w->close();
    if (m_tray)
        m_tray->trayIcon().hide();
    QCoreApplication::quit();
}

} // namespace korvane::app

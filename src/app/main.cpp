// Korvane: a webcam server for one user.
#include "app/display_probe.h"
#include "app/mod_winsock.h"
#include "app/startup.h"
#include "capture/capture_controller.h"
#include "core/home.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "mail/send_mail_cli.h"
#include "publish/hosts.h"
#include "publish/presence.h"
#include "publish/upload_timer.h"
#include "publish/webcam_page.h"
#include "server/log_sink.h"
#include "server/served_help.h"
#include "server/web_auth.h"
#include "server/vyx_server.h"
#include "site/build_site_cli.h"
#include "site/site_page.h"

#ifdef KORVANE_DESKTOP
#include "capture/frm_main.h"
#include "mail/send_mail_dialog.h"
#include "site/generator_window.h"
#ifdef KORVANE_DIRECTORY_UI
#include "directory/frm_list_webcams.h"
#include "directory/frm_tv_radios.h"
#endif

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>
#endif

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace korvane;

namespace {

// Both ends of a local socket pair, -1 until install_signal_handlers creates it. The handler
// writes to index 1 and the event loop reads from index 0.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, so it only writes one byte, a call allowed there. All real work happens
// later in the event loop, and the byte's value does not matter.
void on_signal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// SIGINT and SIGTERM end the event loop, so that everything is closed the
// normal way.
void install_signal_handlers(QCoreApplication& app)
{
    // If the pair cannot be created, the function returns before any sigaction call. SIGINT and
    // SIGTERM then keep their default action, and SIGPIPE is not ignored either.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    // Parented to the application, so it is deleted with it. It fires when the byte written by
    // on_signal arrives.
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char c;
        // Reading the byte empties the socket, so the notifier does not fire again for the same
        // signal. quit() then makes app.exec() return in main, where the locals are destroyed in
        // order.
        [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &c, 1);
        app.quit();
    });
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // Makes system calls interrupted by the signal resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A write to a socket whose peer has gone then returns EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

// Returns the argument after the first one equal to name. For {"korvane", "--send-mail", "x",
// "--camera", "test"} and "--camera" it gives "test". A missing name, a name in last place or the
// "--camera=test" form give an empty string.
QString option_value(const QStringList& arguments, const QString& name)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

// A photo for a mail sent from the command line: this process opens the
// camera itself and waits a few seconds for its first frame.
mail::SnapshotHook command_line_snapshot(const QString& home, const QString& camera)
{
    // The lambda keeps home and camera by value because it is called later, when the mail is sent,
    // after this function has returned.
    return [home, camera](const QString& path) {
        capture::CaptureController controller(home, camera);
        // If the camera cannot start, no file is written and the hook reports failure.
        if (!controller.start())
            return false;
        // A local event loop lets the controller work while the caller waits. grab() is tried
        // every 50 ms, and the loop ends at the first success or after 5000 ms, about 100 tries
        // for a camera that never answers.
        QEventLoop loop;
        QTimer poll;
        QDeadlineTimer deadline(5000);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (controller.grab() || deadline.hasExpired())
                loop.quit();
        });
        poll.start(50);
        loop.exec();
        // Saving runs also when the wait ended on the deadline rather than on a successful grab.
        QString target = path;
        return controller.snapshots().SaveJPEGviaClipBoard(target);
    };
}

// Windows are wanted when a display is named, no option says otherwise and
// the display answers. A display that is named but does not answer (a stale
// DISPLAY from an ssh session or a service) would make the toolkit abort, so
// the program then serves without windows and says why.
bool wants_desktop(int argc, char** argv)
{
    // Exact matches only, anywhere after the program name. Any one of these flags means a one-shot
    // command or an explicit request for no windows, and then no display is probed.
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--no-gui") == 0 || qstrcmp(argv[i], "--send-mail") == 0
            || qstrcmp(argv[i], "--build-site") == 0 || qstrcmp(argv[i], "--help") == 0
            || qstrcmp(argv[i], "--version") == 0 || qstrcmp(argv[i], "--set-web-password") == 0)
            return false;
    // With none of the three variables set there is nothing to connect to, so the probe is
    // skipped.
    if (!qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
        && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return false;
    // display_answers fills why with the reason when the display does not answer, and it is
    // printed on standard error.
    std::string why;
    if (app::display_answers(&why))
        return true;
    std::fprintf(stderr, "korvane: %s; serving without windows\n", why.c_str());
    return false;
}

#ifndef KORVANE_DESKTOP
// This build never loads Qt's graphical libraries, which would cost a
// headless box several megabytes for nothing. With a display, the desktop
// build beside it takes over the same command line.
void hand_over_to_desktop(char** argv)
{
    // readlink does not end the path with a zero byte, so one byte of the buffer is kept free and
    // written at self[n].
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = 0;
    std::string desktop(self);
    // Keeps the directory with its trailing slash and swaps the file name, so /usr/bin/korvane
    // becomes /usr/bin/korvane-desktop. argv is passed on unchanged.
    desktop = desktop.substr(0, desktop.rfind('/') + 1) + "korvane-desktop";
    ::execv(desktop.c_str(), argv);
    // execv only returns when it failed. The program then goes on in this process without windows.
    std::fprintf(stderr, "korvane: %s not found; running without windows\n", desktop.c_str());
}
#endif

} // namespace

int main(int argc, char** argv)
{
#ifdef KORVANE_DESKTOP
    const bool desktop = wants_desktop(argc, argv);
#else
    // A wanted display means replacing this process. If that fails, desktop stays false below.
    if (wants_desktop(argc, argv))
        hand_over_to_desktop(argv);
    const bool desktop = false;
#endif
    // Without windows, Qt's own event dispatcher is enough and wakes up
    // faster than the GLib one, which matters under many small requests.
    if (!desktop && !qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // QApplication derives from QCoreApplication, so one pointer holds either. It is declared
    // before every other Qt object in main, so it is destroyed after all of them.
    std::unique_ptr<QCoreApplication> appHolder;
#ifdef KORVANE_DESKTOP
    if (desktop)
        appHolder = std::make_unique<QApplication>(argc, argv);
#endif
    // Also reached in the desktop build when no windows are wanted, so Qt's graphical application
    // is not created then.
    if (!appHolder)
        appHolder = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *appHolder;
    QCoreApplication::setApplicationName(QStringLiteral("Korvane"));
    // KORVANE_VERSION is not defined in this file; the build must supply it.
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION));

    // One-shot commands run beside a copy that is already running, so they
    // come before the single-instance lock, and parse their own options.
    const QStringList arguments = QCoreApplication::arguments();
    // The mail command is recognised on the raw arguments, so QCommandLineParser never sees its
    // own options such as --from, which process() would refuse as unknown.
    if (mail::is_send_mail_command(arguments)) {
        const QString home = core::resolve_home(option_value(arguments, QStringLiteral("--home")));
        return mail::run_send_mail_cli(arguments, home,
                                       command_line_snapshot(home, option_value(arguments, QStringLiteral("--camera"))));
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Korvane: serves your webcam, your folders and your web site.")
                                     + server::served_help());
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption homeOpt(QStringLiteral("home"),
                                     QStringLiteral("Home folder (default $KORVANE_HOME or ~/Korvane)."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption portOpt(QStringLiteral("port"),
                                     QStringLiteral("First port tried; the next 18 follow (default 801, or the "
                                                    "setting Port)."),
                                     QStringLiteral("N"));
    const QCommandLineOption noGuiOpt(QStringLiteral("no-gui"),
                                      QStringLiteral("Run without windows: server, capture and publishing only."));
    const QCommandLineOption cameraOpt(QStringLiteral("camera"),
                                       QStringLiteral("Camera to use: a device (/dev/video0 or its name), 'test' "
                                                      "for the built-in test pattern, 'none' for no camera. "
                                                      "Default: the first camera, else the test pattern."),
                                       QStringLiteral("DEVICE|test|none"));
    const QCommandLineOption idleOpt(QStringLiteral("idle-timeout"),
                                     QStringLiteral("Seconds a connection may take to send its request (default 30)."),
                                     QStringLiteral("S"), QStringLiteral("30"));
    const QCommandLineOption maxConnOpt(QStringLiteral("max-connections"),
                                        QStringLiteral("Open connections at most (default 512, or the setting "
                                                       "MaxConnections)."),
                                        QStringLiteral("N"));
    const QCommandLineOption sendMailOpt(
        QStringLiteral("send-mail"),
        QStringLiteral("Send one mail and exit: --send-mail TO --from ADDR --server HOST[:PORT] [--name TEXT] "
                       "[--subject S] [--text T|-] [--attach FILE]... [--photo] [--timeout S] "
                       "[--security none|starttls|tls] [--user NAME --password-file FILE|-] [--ca-file FILE]."),
        QStringLiteral("TO"));
    const QCommandLineOption buildSiteOpt(
        QStringLiteral("build-site"),
        QStringLiteral("Build the whole personal site (picture catalogs, missing page files) and exit."));
    const QCommandLineOption webcamPageOpt(
        QStringLiteral("webcam-page"),
        QStringLiteral("Once the address is registered, show the webcam page (without windows: print its address)."));
    const QCommandLineOption webPasswordOpt(
        QStringLiteral("set-web-password"),
        QStringLiteral("Read the web server's password from standard input, store its hash and exit (an empty "
                       "line removes it)."));
    parser.addOptions({homeOpt, portOpt, noGuiOpt, cameraOpt, idleOpt, maxConnOpt, sendMailOpt, buildSiteOpt,
                       webcamPageOpt, webPasswordOpt});
    // Windows opened at start by name (the option may be repeated).
    const QStringList windowNames{QStringLiteral("site"), QStringLiteral("radios-tv"), QStringLiteral("webcams")};
    const QCommandLineOption openOpt(QStringLiteral("open"),
                                     QStringLiteral("Open a window at start (may be repeated): site (the site "
                                                    "generator), radios-tv (the radio and TV stations), webcams "
                                                    "(the community's webcams)."),
                                     QStringLiteral("WINDOW"));
    parser.addOption(openOpt);
    // process() prints help or version and exits for --help and --version. It also exits with an
    // error for an unknown option or a missing value, so the code below sees only known options.
    parser.process(app);
    // Every --open value is checked, ignoring case, before anything is written. For example
    // "--open Site --open chat" ends with exit code 2 on "chat".
    for (const QString& window : parser.values(openOpt)) {
        if (!windowNames.contains(window, Qt::CaseInsensitive)) {
            std::fprintf(stderr, "korvane: no window named %s (windows: %s)\n", qPrintable(window),
                         qPrintable(windowNames.join(QStringLiteral(", "))));
            return 2;
        }
    }

    // Bad options are refused before anything is written.
    core::Settings settings;
    // 801 stays the first port only when neither --port nor the Port setting gives any text.
    int firstPort = 801;
    const QString portText = parser.isSet(portOpt) ? parser.value(portOpt) : settings.value(QStringLiteral("Port"));
    if (!portText.isEmpty()) {
        bool ok = false;
        firstPort = portText.toInt(&ok);
        // toInt fails on text such as "80a", and the range check refuses 0 or 70000. Both end with
        // exit code 2 before the home folder is touched.
        if (!ok || firstPort < 1 || firstPort > 65535) {
            std::fprintf(stderr, "korvane: %s is not a port number (1 to 65535)\n", qPrintable(portText));
            return 2;
        }
    }
    bool idleOk = false;
    // The option has the default "30", so value() always has text. "0.5" passes and becomes 500 ms
    // in options.idleLimitMs, while "0", "-3" or "soon" are refused.
    const double idle = parser.value(idleOpt).toDouble(&idleOk);
    if (!idleOk || idle <= 0) {
        std::fprintf(stderr, "korvane: --idle-timeout takes a number of seconds\n");
        return 2;
    }

    // 0 means the option was not given. Text that is not a number also converts to 0, so
    // "--max-connections lots" is refused by the check below.
    const int maxConnections = parser.isSet(maxConnOpt) ? parser.value(maxConnOpt).toInt() : 0;
    if (parser.isSet(maxConnOpt) && maxConnections < 1) {
        std::fprintf(stderr, "korvane: --max-connections takes a number of connections\n");
        return 2;
    }

    const QString home = core::resolve_home(parser.value(homeOpt));
    QString error;
    // Exit code 1 here, not 2: the options were fine but the home folder could not be made ready.
    if (!core::ensure_home(home, &error)) {
        std::fprintf(stderr, "korvane: %s\n", qPrintable(error));
        return 1;
    }
    // Both commands run after the home folder is ensured and before the single-instance lock, and
    // their return value becomes the exit code.
    if (parser.isSet(buildSiteOpt))
        return site::run_build_site_cli(home);
    if (parser.isSet(webPasswordOpt))
        return server::run_set_web_password(settings);

    // A second copy with the same home folder ends at once, silently.
    app::SingleInstance instance(home);
    // The copy that gets the lock keeps it while instance lives, which is until main returns.
    if (!instance.acquire())
        return 0;

    // The entries start the program as the user started it this time: the
    // same home folder and first port, or the defaults when none was given.
    QStringList entryArguments;
    // The resolved home is passed, not the text the user typed. The port is the number that passed
    // validation.
    if (parser.isSet(homeOpt))
        entryArguments << QStringLiteral("--home") << home;
    if (parser.isSet(portOpt))
        entryArguments << QStringLiteral("--port") << QString::number(firstPort);
    // Each text returned by basereg is shown, in a message box when windows are up and otherwise
    // on standard error. None of them stops the start.
    for (const QString& e : app::basereg(QCoreApplication::applicationFilePath(), entryArguments)) {
#ifdef KORVANE_DESKTOP
        if (desktop) {
            QMessageBox::information(nullptr, QString(), e);
            continue;
        }
#endif
        std::fprintf(stderr, "korvane: %s\n", qPrintable(e));
    }


    // Installed only after the one-shot commands and the lock, so an interrupt before this point
    // still ends the process at once.
    install_signal_handlers(app);
    // Fills the shared login and current address. The address is printed once the server listens,
    // and the login decides below whether to register at start, so this call must come before
    // both.
    app::MAJ_IP_ET_SITE(settings.value(QStringLiteral("login")));

#ifdef KORVANE_DESKTOP
    if (desktop)
        capture::install_message_boxes();
#endif
    capture::CaptureController capture(home, parser.value(cameraOpt));
    // The result is not checked, so the server is started also when the camera does not start.
    capture.start();

    // Needed because the site page hook is built before the server exists. It stays null until the
    // server is constructed.
    server::Vyx_Server* serverPtr = nullptr;
    server::ServerHooks hooks;
    hooks.liveImage = [&capture](const QString& path) { return capture.liveImage(path); };
    // Converts the snapshot store's frame into the server's frame type, moving the JPEG data. No
    // frame gives an empty optional.
    hooks.streamFrame = [&capture](qint64 after) -> std::optional<server::StreamFrame> {
        if (auto f = capture.snapshots().streamFrame(after))
            return server::StreamFrame{f->stamp, std::move(f->jpeg)};
        return std::nullopt;
    };
    hooks.sitePage = site::make_site_page_hook(home, &settings, [&serverPtr] {
        // While the pointer is still null, the hook answers with the default first port 801 rather
        // than the port actually bound.
        return serverPtr ? int(serverPtr->PortServeur()) : 801;
    });
    server::Vyx_Server::Options options;
    options.home = home;
    options.firstPort = quint16(firstPort);
    // Seconds become whole milliseconds, with the fraction dropped: 2.5 gives 2500 and 0.0004
    // gives 0.
    options.idleLimitMs = int(idle * 1000);
    options.maxConnections = maxConnections;
    server::Vyx_Server server(settings, hooks, options);
    serverPtr = &server;
    // The connection log goes to standard output, never blocking the server.
    server::LogSink logSink(STDOUT_FILENO);
    // The server only emits log lines, and the sink writes them to standard output.
    QObject::connect(&server, &server::Vyx_Server::logAppended, &logSink, &server::LogSink::write);
    if (server.createdTree())
        std::printf("Created %s with its sample folders\n", qPrintable(core::site_root(home)));

    // Starts listening. On failure the message names the range tried, and its end is capped at
    // 65535, so a first port near the top never names a port that cannot exist.
    if (!server.btn_server_Click()) {
        const int last = std::min(firstPort + options.portCount - 1, 65535);
        const QString message = QStringLiteral("%1\nCould not listen on any port from %2 to %3. Choose another first "
                                               "port with --port N (ports below 1024 need root).")
                                    .arg(server.lastError())
                                    .arg(firstPort)
                                    .arg(last);
#ifdef KORVANE_DESKTOP
        if (desktop)
            QMessageBox::warning(nullptr, QStringLiteral("Korvane"), message);
#endif
        std::fprintf(stderr, "korvane: %s\n", qPrintable(message));
        // Exit code 1: nothing is served, so the program does not stay up.
        return 1;
    }
    // The address comes from the shared state set by MAJ_IP_ET_SITE. The port is printed twice, in
    // the URL and on its own.
    std::printf("Korvane serves %s at http://%s:%u/ (port %u)\n", qPrintable(core::site_root(home)),
                qPrintable(core::state().CurrentIP), server.PortServeur(), server.PortServeur());
    // Flushed at once so that a watcher sees the address even when standard output is a pipe.
    std::fflush(stdout);

    // Presence and publishing on the community service: the address
    // registration, the upload timer of the server and the webcam page.
    QNetworkAccessManager network;
    const publish::Hosts hosts = publish::hosts_from(settings);
    publish::Presence presence(settings, network, hosts);
    // Nothing below refers to uploads; it works for as long as it lives, which is until main
    // returns.
    publish::UploadTimer uploads(capture.snapshots(), network, hosts);
    // Without windows, opening the webcam page prints its address. The desktop build replaces this
    // open hook further down.
    publish::WebcamPageContext webcamPage{home, hosts, int(server.PortServeur()), {}, [](const QString& page) {
                                              std::printf("Webcam page: %s\n", qPrintable(page));
                                              std::fflush(stdout);
                                          }};
    QObject::connect(&presence, &publish::Presence::registered, [](const QString& address, int requests) {
        std::printf("Address registration: %s (%d request%s)\n", qPrintable(address), requests,
                    requests == 1 ? "" : "s");
        std::fflush(stdout);
    });
    // The capture side can ask for a new registration. It passes an empty login rather than the
    // saved one.
    capture.IPretry = [&presence] { presence.RegisterAddress(QString()); };
    // What the help panel does when it opens at start: a member of a
    // community tells the service where this server is, under the saved
    // login. Without a login nothing is sent unless the webcam page is asked
    // for, which needs the public address. Both wait until the camera has
    // told its picture size (the service shows a webcam as on from it), or a
    // few seconds without one.
    const bool showPage = parser.isSet(webcamPageOpt);
    bool startDone = false;
    // The flag makes this run once, although both the first frame size and the single-shot timer
    // may call it.
    auto atStart = [&] {
        if (startDone)
            return;
        startDone = true;
        presence.RegisterAddress(core::state().UserLogin, [&] {
            if (!showPage)
                return;
            QString page;
            QString error;
            // Only a write failure is reported; other results stay silent.
            if (publish::ShowWebcamPage(page, webcamPage, &error) == publish::WebcamPageResult::WriteFailed)
                std::fprintf(stderr, "korvane: %s\n", qPrintable(error));
        });
    };
    // Without a login and without --webcam-page, nothing is connected and nothing is sent at
    // start.
    if (!core::state().UserLogin.isEmpty() || showPage) {
        // presence is the connection's context, so the connection goes when presence is destroyed.
        // That happens before capture is destroyed, since presence was made later. A width of 0 is
        // ignored.
        QObject::connect(&capture, &capture::CaptureController::frameSizeChanged, &presence, [&](QSize size) {
            if (size.width() > 0)
                atStart();
        });
        // A size already known means the call is made on the first turn of the event loop.
        // Otherwise the timer waits 3000 ms, and a frame size that arrives sooner wins.
        if (core::state().ImageWidth > 0)
            QTimer::singleShot(0, &presence, atStart);
        else
            QTimer::singleShot(3000, &presence, atStart);
    }

#ifdef KORVANE_DESKTOP
    std::unique_ptr<capture::frmMain> form;
    if (desktop) {
        // Unlike command_line_snapshot, the photo comes from the capture already running, so no
        // camera is opened for it.
        const mail::SnapshotHook photo = [&capture](const QString& path) {
            QString target = path;
            return capture.snapshots().SaveJPEGviaClipBoard(target);
        };
        // The frame is held in a pointer declared outside the block, so it lives until main
        // returns.
        form = std::make_unique<capture::frmMain>(capture);
        // form is captured by reference, so the dialog gets the frame as it is when the mail is
        // asked for.
        capture.SendMail = [&form, home, photo] { mail::open_send_mail_dialog(form.get(), home, photo); };
        capture.openWithShell = [](const QString& file) { QDesktopServices::openUrl(QUrl::fromLocalFile(file)); };
        webcamPage.open = [](const QString& page) { QDesktopServices::openUrl(publish::target_url(page)); };
        capture.copyToClipboard = [](const imaging::cDIBSection& picture) { picture.CopyToClipboard(false); };
        // Closing from the frame ends the event loop the same way a signal does.
        QObject::connect(&capture, &capture::CaptureController::exitRequested, &app, &QCoreApplication::quit);
        form->show();
    }

    // --open WINDOW
    std::unique_ptr<site::Generer_siteweb> siteWindow;
    // The site window is opened here rather than in the loop below. It needs a display, and the
    // name is matched ignoring case.
    if (desktop && parser.values(openOpt).contains(QStringLiteral("site"), Qt::CaseInsensitive)) {
        siteWindow = std::make_unique<site::Generer_siteweb>(home, settings);
        siteWindow->show();
    }
#endif

    // --open: the directory windows.
    for (const QString& name : parser.values(openOpt)) {
        // Lowered, so "WEBCAMS" and "webcams" open the same window.
        const QString window = name.toLower();
        // Handled above whatever the display, so it is skipped here.
        if (window == QLatin1String("site"))
            continue;
#ifdef KORVANE_DIRECTORY_UI
        if (desktop && window == QLatin1String("radios-tv")) {
            directory::open_tv_radios(settings, hosts);
            continue;
        }
        if (desktop && window == QLatin1String("webcams")) {
            directory::open_list_webcams(settings, hosts, [&](directory::FrmListWebcams* list) {
                list->openMailForm = [&form, home, &capture](const QString& address) {
                    const mail::SnapshotHook photo = [&capture](const QString& path) {
                        QString target = path;
                        return capture.snapshots().SaveJPEGviaClipBoard(target);
                    };
                    mail::open_send_mail_dialog(form.get(), home, photo)->setRecipient(address);
                };
                list->showWebcamPage = [&webcamPage] {
                    QString page;
                    QString error;
                    if (publish::ShowWebcamPage(page, webcamPage, &error) == publish::WebcamPageResult::WriteFailed)
                        QMessageBox::warning(nullptr, QStringLiteral("Korvane"), error);
                };
                list->openPage = [](const QString& page) { QDesktopServices::openUrl(publish::target_url(page)); };
            });
            continue;
        }
#endif
        // Reached by any name not handled above. With a display this happens only when the
        // directory windows are not built in; without one it happens for every name but site.
        std::fprintf(stderr, "korvane: --open %s: %s\n", qPrintable(window),
                     desktop ? "this build has no directory windows (Qt Multimedia missing)" : "needs a display");
    }

    // Standard output is fully buffered when it is not a terminal; flush the
    // log now and then so that a watcher sees it.
    QTimer flusher;
    // A flush every 250 ms keeps the log at most about a quarter of a second behind while the loop
    // runs.
    QObject::connect(&flusher, &QTimer::timeout, [] { std::fflush(stdout); });
    flusher.start(250);

    // exec() returns once quit() is called, by a signal or by the frame's exit request.
    const int rc = app.exec();
    // Otherwise the last lines written before the loop ended would wait until the stream closes.
    std::fflush(stdout);
    return rc;
}

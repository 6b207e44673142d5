/*
 * Brings the program up for whichever shell it is given and runs it until the event loop ends. run
 * creates the application through the shell, handles the one-shot commands, then parses and checks
 * the options and takes the single-instance lock. It then builds the capture, the server and the
 * publishing objects as locals and hands them to the shell in a RunContext. The shell is called
 * for makeApplication first, anotherCopyRuns when the lock is held elsewhere, entryProgram and
 * beforeCapture before the camera opens, started once serving, and finished after the loop.
 * message and openPage are called whenever there is something to report.
 */
#include "app/run.h"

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
#include "site/site_generator.h"
#include "site/site_page.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::app {

namespace {

// on_signal writes to the write end, index 1, and the notifier reads from the read end, index 0.
// Both stay -1 if the pair could not be made.
int g_signalPipe[2] = {-1, -1};

// Does nothing but write one byte, which is allowed inside a signal handler. Quitting happens in
// the event loop when the byte is read.
void on_signal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// SIGINT and SIGTERM end the event loop, so that everything is closed the
// normal way.
void install_signal_handlers(QCoreApplication& app)
{
    // On failure nothing is installed, not even the SIGPIPE setting, and signals keep their
    // default actions.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char c;
        // The read drains the byte, so the notifier stays quiet until the next signal.
        [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &c, 1);
        app.quit();
    });
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // Interrupted system calls are restarted rather than failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A write to a closed socket then fails with EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
}

// Gives the argument after the first exact match of name: "--home" in {"korvane", "--home",
// "/srv/k"} gives "/srv/k". The result is empty when the name is absent or last.
QString option_value(const QStringList& arguments, const QString& name)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

// A photo for a mail sent from the command line: this process opens the
// camera itself and waits a few seconds for its first frame.
mail::SnapshotHook command_line_snapshot(const QString& home, const QString& camera)
{
    // home and camera are copied into the hook since it runs after this function has returned.
    return [home, camera](const QString& path) {
        capture::CaptureController controller(home, camera);
        if (!controller.start())
            return false;
        // grab() is polled every 50 ms on a local loop. A frame or 5000 ms ends the wait, and then
        // the snapshot store saves to the given path either way.
        QEventLoop loop;
        QTimer poll;
        QDeadlineTimer deadline(5000);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (controller.grab() || deadline.hasExpired())
                loop.quit();
        });
        poll.start(50);
        loop.exec();
        QString target = path;
        return controller.snapshots().SaveJPEGviaClipBoard(target);
    };
}

} // namespace

// The order here is the order in the --open help and in the error message that lists the names.
QStringList window_names()
{
    return {QStringLiteral("site"), QStringLiteral("help"), QStringLiteral("frame"), QStringLiteral("radios-tv"),
            QStringLiteral("webcams")};
}

// By default the entries start the file of the running program.
QString Shell::entryProgram() const
{
    return QCoreApplication::applicationFilePath();
}

// Flushed at once, since standard output may be fully buffered.
void Shell::openPage(const QString& page)
{
    std::printf("Webcam page: %s\n", qPrintable(page));
    std::fflush(stdout);
}

// Set before the application exists, since the dispatcher is chosen when the application is
// created. A value the user already set is kept.
std::unique_ptr<QCoreApplication> HeadlessShell::makeApplication(int& argc, char** argv)
{
    // Without windows, Qt's own event dispatcher is enough and wakes up
    // faster than the GLib one, which matters under many small requests.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    return std::make_unique<QCoreApplication>(argc, argv);
}

// The flag is ignored here, and every text goes to standard error.
void HeadlessShell::message(const QString& text, bool)
{
    std::fprintf(stderr, "korvane: %s\n", qPrintable(text));
}

// Returns false for a one-shot or --no-gui flag (exact matches only) and when no display variable
// is set. Otherwise it probes the display; if the display does not answer, it prints why and
// returns false.
bool wants_desktop(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--no-gui") == 0 || qstrcmp(argv[i], "--send-mail") == 0
            || qstrcmp(argv[i], "--build-site") == 0 || qstrcmp(argv[i], "--help") == 0
            || qstrcmp(argv[i], "--version") == 0 || qstrcmp(argv[i], "--set-web-password") == 0)
            return false;
    if (!qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
        && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return false;
    std::string why;
    if (display_answers(&why))
        return true;
    std::fprintf(stderr, "korvane: %s; serving without windows\n", why.c_str());
    return false;
}

int run(int& argc, char** argv, Shell& shell)
{
    // The shell decides the application class. The holder keeps the application for the whole of
    // run, and every Qt object below is destroyed before it.
    const std::unique_ptr<QCoreApplication> appHolder = shell.makeApplication(argc, argv);
    QCoreApplication& app = *appHolder;
    QCoreApplication::setApplicationName(QStringLiteral("Korvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION));

    // One-shot commands run beside a copy that is already running, so they
    // come before the single-instance lock, and parse their own options.
    const QStringList arguments = QCoreApplication::arguments();
    // Checked on the raw arguments, before QCommandLineParser, which would refuse the mail
    // command's own options.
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
    parser.addOptions(
        {homeOpt, portOpt, noGuiOpt, cameraOpt, idleOpt, maxConnOpt, sendMailOpt, buildSiteOpt, webcamPageOpt});
    const QCommandLineOption webPasswordOpt(
        QStringLiteral("set-web-password"),
        QStringLiteral("Read the web server's password from standard input, store its hash and exit (an empty "
                       "line removes it)."));
    parser.addOption(webPasswordOpt);
    const QStringList windowNames = window_names();
    const QCommandLineOption openOpt(
        QStringLiteral("open"),
        QStringLiteral("Open a window at start: %1.").arg(windowNames.join(QStringLiteral(", "))),
        QStringLiteral("WINDOW"));
    parser.addOption(openOpt);
    parser.addPositionalArgument(QStringLiteral("folder"),
                                 QStringLiteral("Serve this folder instead of the home folder's YourWebSite."),
                                 QStringLiteral("[FOLDER]"));
    // process() handles --help and --version and exits on unknown options or missing values.
    parser.process(app);
    // Only the last --open is checked and used, since value() returns the last of repeated values.
    // "--open site --open Help" checks "Help", which passes because case is ignored.
    if (parser.isSet(openOpt) && !windowNames.contains(parser.value(openOpt), Qt::CaseInsensitive)) {
        std::fprintf(stderr, "korvane: no window named %s (windows: %s)\n", qPrintable(parser.value(openOpt)),
                     qPrintable(windowNames.join(QStringLiteral(", "))));
        return 2;
    }
    // More than one folder ends the program with exit code 2.
    if (parser.positionalArguments().size() > 1) {
        std::fprintf(stderr, "korvane: one folder at most\n");
        return 2;
    }
    QString servedFolder;
    if (!parser.positionalArguments().isEmpty()) {
        // A relative path is taken from the current directory. cleanPath removes "." and ".."
        // parts and a trailing slash, so "www/../pics/" becomes the absolute path of pics.
        const QFileInfo folder(parser.positionalArguments().constFirst());
        if (!folder.isDir()) {
            std::fprintf(stderr, "korvane: %s is not a folder\n", qPrintable(folder.filePath()));
            return 2;
        }
        servedFolder = QDir::cleanPath(folder.absoluteFilePath());
    }

    // Bad options are refused before anything is written.
    core::Settings settings;
    // 801 holds only when neither --port nor the Port setting supplies text.
    int firstPort = 801;
    const QString portText = parser.isSet(portOpt) ? parser.value(portOpt) : settings.value(QStringLiteral("Port"));
    if (!portText.isEmpty()) {
        bool ok = false;
        firstPort = portText.toInt(&ok);
        // "80a", "0" or "70000" are refused with exit code 2 before the home folder is touched.
        if (!ok || firstPort < 1 || firstPort > 65535) {
            std::fprintf(stderr, "korvane: %s is not a port number (1 to 65535)\n", qPrintable(portText));
            return 2;
        }
    }
    bool idleOk = false;
    // The default "30" means value() always has text. "1.5" becomes 1500 ms below, while "0" or a
    // word is refused.
    const double idle = parser.value(idleOpt).toDouble(&idleOk);
    if (!idleOk || idle <= 0) {
        std::fprintf(stderr, "korvane: --idle-timeout takes a number of seconds\n");
        return 2;
    }

    // 0 means not given. Text that is not a number also gives 0, and so it is refused.
    const int maxConnections = parser.isSet(maxConnOpt) ? parser.value(maxConnOpt).toInt() : 0;
    if (parser.isSet(maxConnOpt) && maxConnections < 1) {
        std::fprintf(stderr, "korvane: --max-connections takes a number of connections\n");
        return 2;
    }

    const QString home = core::resolve_home(parser.value(homeOpt));
    QString error;
    // Exit code 1 here, not 2: the options were valid but the home folder could not be prepared.
    if (!core::ensure_home(home, &error)) {
        std::fprintf(stderr, "korvane: %s\n", qPrintable(error));
        return 1;
    }
    // These commands need a ready home folder but not the lock, and they return their own exit
    // codes.
    if (parser.isSet(buildSiteOpt))
        return site::run_build_site_cli(home);
    if (parser.isSet(webPasswordOpt))
        return server::run_set_web_password(settings);

    // A second copy with the same home folder ends at once, silently (the
    // desktop program first asks the running copy to show itself). A folder
    // given on the command line is served by a copy of its own.
    SingleInstance instance(servedFolder.isEmpty() ? home : home + u'\n' + servedFolder);
    if (!instance.acquire()) {
        // Exit code 0 comes after the shell has had its turn.
        shell.anotherCopyRuns(home);
        return 0;
    }

    // The entries start the program as the user started it this time: the
    // same home folder and first port, or the defaults when none was given.
    QStringList entryArguments;
    // The entries get the resolved home and the validated port number, not the raw texts.
    if (parser.isSet(homeOpt))
        entryArguments << QStringLiteral("--home") << home;
    if (parser.isSet(portOpt))
        entryArguments << QStringLiteral("--port") << QString::number(firstPort);
    // The texts returned by basereg are reported through the shell and do not stop the start.
    for (const QString& e : basereg(shell.entryProgram(), entryArguments))
        shell.message(e, true);

    // Only from here on do SIGINT and SIGTERM end the loop instead of the process.
    install_signal_handlers(app);
    // Must come before the address is printed and before the login is checked below, since both
    // read the shared state this call fills.
    MAJ_IP_ET_SITE(settings.value(QStringLiteral("login")));

    // Gives the shell its turn before the camera is opened.
    shell.beforeCapture();
    capture::CaptureController capture(home, parser.value(cameraOpt));
    // The result is not checked, so serving goes on without a working camera.
    capture.start();

    // The site page hook is made before the server. Until this pointer is set, the hook answers
    // with 801.
    server::Vyx_Server* serverPtr = nullptr;
    server::ServerHooks hooks;
    hooks.liveImage = [&capture](const QString& path) { return capture.liveImage(path); };
    hooks.streamFrame = [&capture](qint64 after) -> std::optional<server::StreamFrame> {
        if (auto f = capture.snapshots().streamFrame(after))
            return server::StreamFrame{f->stamp, std::move(f->jpeg)};
        return std::nullopt;
    };
    // Shared by the site page hook and by the visit flush after the loop.
    const std::shared_ptr<site::SiteGenerator> siteGenerator = site::make_site_generator(home);
    hooks.sitePage = site::make_site_page_hook(siteGenerator, &settings, [&serverPtr] {
        return serverPtr ? int(serverPtr->PortServeur()) : 801;
    });
    server::Vyx_Server::Options options;
    options.home = home;
    // Empty when no folder was given.
    options.root = servedFolder;
    options.firstPort = quint16(firstPort);
    // 2.5 s gives 2500 ms; any fraction of a millisecond is dropped.
    options.idleLimitMs = int(idle * 1000);
    options.maxConnections = maxConnections;
    server::Vyx_Server server(settings, hooks, options);
    serverPtr = &server;
    // The root the server actually uses. It is printed below and passed to the shell.
    const QString servedRoot = server.tree().root();
    // The connection log goes to standard output, never blocking the server.
    server::LogSink logSink(STDOUT_FILENO);
    QObject::connect(&server, &server::Vyx_Server::logAppended, &logSink, &server::LogSink::write);
    if (server.createdTree())
        std::printf("Created %s with its sample folders\n", qPrintable(servedRoot));

    if (!server.btn_server_Click()) {
        // The end of the range is capped at 65535, so a first port near the top never names a port
        // that cannot exist.
        const int last = std::min(firstPort + options.portCount - 1, 65535);
        const QString message = QStringLiteral("%1\nCould not listen on any port from %2 to %3. Choose another first "
                                               "port with --port N (ports below 1024 need root).")
                                    .arg(server.lastError())
                                    .arg(firstPort)
                                    .arg(last);
        // Exit code 1: nothing is served, so the program does not stay up.
        shell.message(message, true);
        return 1;
    }
    std::printf("Korvane serves %s at http://%s:%u/ (port %u)\n", qPrintable(servedRoot),
                qPrintable(core::state().CurrentIP), server.PortServeur(), server.PortServeur());
    std::fflush(stdout);

    // Presence and publishing on the community service: the address
    // registration, the upload timer of the server and the webcam page.
    QNetworkAccessManager network;
    const publish::Hosts hosts = publish::hosts_from(settings);
    publish::Presence presence(settings, network, hosts);
    // Kept alive for the rest of run, although nothing below refers to it.
    publish::UploadTimer uploads(capture.snapshots(), network, hosts);
    // Opening the webcam page goes through the shell, which by default prints the address.
    publish::WebcamPageContext webcamPage{home, hosts, int(server.PortServeur()), {},
                                          [&shell](const QString& page) { shell.openPage(page); }};
    QObject::connect(&presence, &publish::Presence::registered, [](const QString& address, int requests) {
        std::printf("Address registration: %s (%d request%s)\n", qPrintable(address), requests,
                    requests == 1 ? "" : "s");
        std::fflush(stdout);
    });
    // The capture side can request a new registration, under an empty login rather than the saved
    // one.
    capture.IPretry = [&presence] { presence.RegisterAddress(QString()); };
    // What the help panel does when it opens at start: a member of a
    // community tells the service where this server is, under the saved
    // login. Without a login nothing is sent unless the webcam page is asked
    // for, which needs the public address. Both wait until the camera has
    // told its picture size (the service shows a webcam as on from it), or a
    // few seconds without one.
    const bool showPage = parser.isSet(webcamPageOpt);
    bool startDone = false;
    // Runs at most once, although both the first frame size and the single-shot timer may call it.
    auto atStart = [&] {
        if (startDone)
            return;
        startDone = true;
        presence.RegisterAddress(core::state().UserLogin, [&] {
            if (!showPage)
                return;
            QString page;
            QString pageError;
            if (publish::ShowWebcamPage(page, webcamPage, &pageError) == publish::WebcamPageResult::WriteFailed)
                shell.message(pageError, true);
        });
    };
    // With no login and no --webcam-page, nothing is sent at start.
    if (!core::state().UserLogin.isEmpty() || showPage) {
        // presence is the connection's context, so the connection ends when presence is destroyed,
        // which is before capture, made earlier.
        QObject::connect(&capture, &capture::CaptureController::frameSizeChanged, &presence, [&](QSize size) {
            if (size.width() > 0)
                atStart();
        });
        // A known width runs atStart on the first turn of the loop. Otherwise it runs after 3000
        // ms or at the first frame of positive width, whichever comes first.
        if (core::state().ImageWidth > 0)
            QTimer::singleShot(0, &presence, atStart);
        else
            QTimer::singleShot(3000, &presence, atStart);
    }

    // Holds references to locals of run, so the shell may use them only until run returns. The
    // open value is lowered, and it is empty when --open was not given.
    RunContext context{home,    servedRoot, settings,           capture, server, network, presence, webcamPage,
                       server.createdTree(), parser.value(openOpt).toLower()};
    // A shell that fails to start ends run with 1 before the event loop.
    if (!shell.started(context))
        return 1;

    // Standard output is fully buffered when it is not a terminal; flush the
    // log now and then so that a watcher sees it.
    QTimer flusher;
    QObject::connect(&flusher, &QTimer::timeout, [] { std::fflush(stdout); });
    // The log trails by at most about 250 ms while the loop runs.
    flusher.start(250);

    // exec() returns after quit(), for example from the signal notifier.
    const int rc = app.exec();
    // The site's visit counters are kept in memory between their stores.
    siteGenerator->visits().flush();
    shell.finished();
    // Writes out whatever was printed during the loop's last turn.
    std::fflush(stdout);
    return rc;
}

} // namespace korvane::app

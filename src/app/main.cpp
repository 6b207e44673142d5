// Korvane: a webcam server for one user.
#include "app/mod_winsock.h"
#include "app/startup.h"
#include "core/home.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "mail/send_mail_cli.h"
#include "server/vyx_server.h"
#include "site/build_site_cli.h"
#include "site/site_page.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace korvane;

namespace {

int g_signalPipe[2] = {-1, -1};

void on_signal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// SIGINT and SIGTERM end the event loop, so that everything is closed the
// normal way.
void install_signal_handlers(QCoreApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char c;
        [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &c, 1);
        app.quit();
    });
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// The connection log goes to standard output without a window to show it.
void print_log(const QString& text)
{
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QByteArray bytes = t.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
}

// The webcam photo for a mail sent from the command line.
mail::SnapshotHook take_snapshot(const QString&)
{
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    // Without windows, Qt's own event dispatcher is enough and wakes up
    // faster than the GLib one, which matters under many small requests.
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--no-gui") == 0 && !qEnvironmentVariableIsSet("QT_NO_GLIB"))
            qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Korvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION));

    // One-shot commands run beside a copy that is already running, so they
    // come before the single-instance lock, and parse their own options.
    const QStringList arguments = QCoreApplication::arguments();
    if (mail::is_send_mail_command(arguments)) {
        QString home;
        const qsizetype at = arguments.indexOf(QStringLiteral("--home"));
        if (at >= 0 && at + 1 < arguments.size())
            home = arguments.at(at + 1);
        return mail::run_send_mail_cli(arguments, core::resolve_home(home), take_snapshot(home));
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Korvane: serves your webcam, your folders and your web site."));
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
    const QCommandLineOption idleOpt(QStringLiteral("idle-timeout"),
                                     QStringLiteral("Seconds a connection may take to send its request (default 30)."),
                                     QStringLiteral("S"), QStringLiteral("30"));
    parser.addOptions({homeOpt, portOpt, noGuiOpt, idleOpt});
    const QCommandLineOption sendMailOpt(
        QStringLiteral("send-mail"),
        QStringLiteral("Send one mail and exit: --send-mail TO --from ADDR --server HOST[:PORT] [--name TEXT] "
                       "[--subject S] [--text T|-] [--attach FILE]... [--photo] [--timeout S]."),
        QStringLiteral("TO"));
    parser.addOption(sendMailOpt);
    const QCommandLineOption buildSiteOpt(
        QStringLiteral("build-site"),
        QStringLiteral("Build the whole personal site (picture catalogs, missing page files) and exit."));
    parser.addOption(buildSiteOpt);
    parser.process(app);

    const QString home = core::resolve_home(parser.value(homeOpt));
    QString error;
    if (!core::ensure_home(home, &error)) {
        std::fprintf(stderr, "korvane: %s\n", qPrintable(error));
        return 1;
    }

    if (parser.isSet(buildSiteOpt))
        return site::run_build_site_cli(home);

    // A second copy with the same home folder ends at once, silently.
    app::SingleInstance instance(home);
    if (!instance.acquire())
        return 0;

    core::Settings settings;
    for (const QString& e : app::basereg(QCoreApplication::applicationFilePath()))
        std::fprintf(stderr, "korvane: %s\n", qPrintable(e));

    int firstPort = 801;
    const QString portText = parser.isSet(portOpt) ? parser.value(portOpt) : settings.value(QStringLiteral("Port"));
    if (!portText.isEmpty()) {
        bool ok = false;
        firstPort = portText.toInt(&ok);
        if (!ok || firstPort < 1 || firstPort > 65535) {
            std::fprintf(stderr, "korvane: %s is not a port number (1 to 65535)\n", qPrintable(portText));
            return 2;
        }
    }

    install_signal_handlers(app);
    app::MAJ_IP_ET_SITE(settings.value(QStringLiteral("login")));

    server::Vyx_Server* serverPtr = nullptr;
    server::ServerHooks hooks;
    hooks.sitePage = site::make_site_page_hook(home, &settings, [&serverPtr] {
        return serverPtr ? int(serverPtr->PortServeur()) : 801;
    });
    server::Vyx_Server::Options options;
    options.home = home;
    options.firstPort = quint16(firstPort);
    bool idleOk = false;
    const double idle = parser.value(idleOpt).toDouble(&idleOk);
    if (!idleOk || idle <= 0) {
        std::fprintf(stderr, "korvane: --idle-timeout takes a number of seconds\n");
        return 2;
    }
    options.idleLimitMs = int(idle * 1000);
    server::Vyx_Server server(settings, hooks, options);
    serverPtr = &server;
    QObject::connect(&server, &server::Vyx_Server::logAppended, &print_log);
    if (server.createdTree())
        std::printf("Created %s with its sample folders\n", qPrintable(core::site_root(home)));

    if (!server.btn_server_Click()) {
        const int last = std::min(firstPort + options.portCount - 1, 65535);
        std::fprintf(stderr,
                     "korvane: %s\nCould not listen on any port from %d to %d. Choose another first port with "
                     "--port N (ports below 1024 need root).\n",
                     qPrintable(server.lastError()), firstPort, last);
        return 1;
    }
    std::printf("Korvane serves %s at http://%s:%u/ (port %u)\n", qPrintable(core::site_root(home)),
                qPrintable(core::state().CurrentIP), server.PortServeur(), server.PortServeur());
    std::fflush(stdout);

    // Standard output is fully buffered when it is not a terminal; flush the
    // log now and then so that a watcher sees it.
    QTimer flusher;
    QObject::connect(&flusher, &QTimer::timeout, [] { std::fflush(stdout); });
    flusher.start(250);

    const int rc = app.exec();
    std::fflush(stdout);
    return rc;
}

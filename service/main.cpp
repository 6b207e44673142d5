// korvane-directory: the directory web service of a Korvane community.
#include "service/admin.h"
#include "service/db_url.h"
#include "service/http_server.h"
#include "service/passwords.h"
#include "service/routes.h"
#include "service/store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace korvane::service;

namespace {

int g_signalPipe[2] = {-1, -1};

void on_signal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

const char kUsage[] =
    "usage:\n"
    "  korvane-directory --listen HOST:PORT --db URL --data DIR [--public-url URL]\n"
    "                    [--online-seconds N] [--max-connections N] [--trust-proxy]\n"
    "                    [--request-seconds N] [--idle-seconds N]\n"
    "                    testing aids: [--registration-answer TEXT] [--answer-delay-ms N]\n"
    "  korvane-directory --db URL add-user LOGIN EMAIL     (password on standard input)\n"
    "  korvane-directory --db URL remove-user LOGIN\n"
    "  korvane-directory --db URL add-station radio|tv URL\n"
    "  korvane-directory --db URL remove-station URL\n"
    "URL: sqlite:FILE or postgresql://user[:password]@host[:port]/database\n";

int usage_error(const QString& why)
{
    std::fprintf(stderr, "korvane-directory: %s\n%s", qPrintable(why), kUsage);
    return 2;
}

bool parse_listen(const QString& text, QHostAddress* address, quint16* port)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const int p = text.mid(colon + 1).toInt(&ok);
    if (!ok || p < 0 || p > 65535 || !address->setAddress(host))
        return false;
    *port = quint16(p);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString db;
    QString listen;
    QString data;
    ServiceConfig config;
    ServerLimits limits;
    QStringList command;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString* out) {
            if (i + 1 >= args.size())
                return false;
            *out = args[++i];
            return true;
        };
        QString v;
        if (a == u"--help" || a == u"-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == u"--db") {
            if (!value(&db))
                return usage_error(QStringLiteral("--db needs a value"));
        } else if (a == u"--listen") {
            if (!value(&listen))
                return usage_error(QStringLiteral("--listen needs HOST:PORT"));
        } else if (a == u"--data") {
            if (!value(&data))
                return usage_error(QStringLiteral("--data needs a folder"));
        } else if (a == u"--public-url") {
            if (!value(&config.publicUrl) || !(config.publicUrl.startsWith(u"http://") || config.publicUrl.startsWith(u"https://")))
                return usage_error(QStringLiteral("--public-url needs an http:// or https:// address"));
            while (config.publicUrl.endsWith(u'/'))
                config.publicUrl.chop(1);
        } else if (a == u"--online-seconds") {
            bool ok = false;
            if (!value(&v) || (config.onlineSeconds = v.toLongLong(&ok), !ok) || config.onlineSeconds < 1)
                return usage_error(QStringLiteral("--online-seconds needs a number of seconds"));
        } else if (a == u"--max-connections") {
            bool ok = false;
            if (!value(&v) || (limits.maxConnections = v.toInt(&ok), !ok) || limits.maxConnections < 1)
                return usage_error(QStringLiteral("--max-connections needs a number"));
        } else if (a == u"--request-seconds" || a == u"--idle-seconds") {
            bool ok = false;
            const int n = value(&v) ? v.toInt(&ok) : 0;
            if (!ok || n < 1 || n > 3600)
                return usage_error(QStringLiteral("%1 needs a number of seconds").arg(a));
            (a == u"--idle-seconds" ? limits.idleSeconds : limits.requestSeconds) = n;
            limits.uploadSeconds = std::max(limits.uploadSeconds, limits.requestSeconds);
        } else if (a == u"--registration-answer") {
            if (!value(&v) || v.size() > 64)
                return usage_error(QStringLiteral("--registration-answer needs a text"));
            config.registrationAnswer = v.toLatin1();
        } else if (a == u"--answer-delay-ms") {
            bool ok = false;
            if (!value(&v) || (config.answerDelayMs = v.toInt(&ok), !ok) || config.answerDelayMs < 0
                || config.answerDelayMs > 100000)
                return usage_error(QStringLiteral("--answer-delay-ms needs a number of milliseconds"));
        } else if (a == u"--trust-proxy") {
            config.trustProxy = true;
        } else if (a.startsWith(u"--")) {
            return usage_error(QStringLiteral("unknown option %1").arg(a));
        } else {
            command = args.mid(i);
            break;
        }
    }
    if (db.isEmpty())
        return usage_error(QStringLiteral("--db is required"));
    QString why;
    const auto url = parse_db_url(db, &why);
    if (!url)
        return usage_error(why);
    if (!passwords_init()) {
        std::fprintf(stderr, "korvane-directory: libsodium cannot start\n");
        return 1;
    }
    auto store = Store::open(*url, &why);
    if (!store) {
        std::fprintf(stderr, "korvane-directory: %s\n", qPrintable(why));
        return 1;
    }

    if (!command.isEmpty()) {
        if (!listen.isEmpty())
            return usage_error(QStringLiteral("--listen serves; it takes no command"));
        QFile in;
        in.open(stdin, QIODevice::ReadOnly);
        QTextStream out(stdout);
        QTextStream err(stderr);
        return run_admin(*store, command, in, out, err);
    }

    if (listen.isEmpty() || data.isEmpty())
        return usage_error(QStringLiteral("serving needs --listen HOST:PORT and --data DIR"));
    QHostAddress address;
    quint16 port = 0;
    if (!parse_listen(listen, &address, &port))
        return usage_error(QStringLiteral("--listen takes HOST:PORT, as in 127.0.0.1:8080"));
    if (!QDir().mkpath(data)) {
        std::fprintf(stderr, "korvane-directory: cannot create the data folder %s\n", qPrintable(data));
        return 1;
    }
    config.dataDir = QDir(data).absolutePath();

    if (::pipe(g_signalPipe) != 0)
        return 1;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGPIPE, SIG_IGN);
    QSocketNotifier quitNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });

    Routes routes(*store, config);
    HttpServer server(routes, limits);
    if (!server.listen(address, port)) {
        std::fprintf(stderr, "korvane-directory: cannot listen on %s: %s\n", qPrintable(listen),
                     qPrintable(server.error()));
        return 1;
    }
    const QString shown = address.protocol() == QAbstractSocket::IPv6Protocol
                              ? QStringLiteral("[%1]:%2").arg(address.toString()).arg(server.port())
                              : QStringLiteral("%1:%2").arg(address.toString()).arg(server.port());
    routes.set_listen_address(shown);
    std::printf("korvane-directory listening on http://%s/ (data %s)\n", qPrintable(shown), qPrintable(config.dataDir));
    std::fflush(stdout);
    const int rc = app.exec();
    routes.flush();
    return rc;
}

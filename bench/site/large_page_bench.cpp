// A generated site page whose page text (qeltaPage.rtf) is large: time the
// event thread is held, time until the page is there, and peak memory, for
// the first visit (the text is converted on a worker) and the next ones (the
// kept conversion is used). The peer is the same page made the old way, the
// whole conversion on the calling thread at every visit.
//   large_page_bench PAGE.rtf [visits]

#include "site/rtf_to_html.h"
#include "site/site_generator.h"
#include "site/site_page.h"

#include "core/program_state.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace korvane;

namespace {

// Peak resident memory since the last reset, in MB (VmHWM).
double peak_mb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

double rss_mb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// Writing 5 to clear_refs starts the peak over at the present size.
void reset_peak()
{
    QFile f("/proc/self/clear_refs");
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PAGE.rtf [visits]\n", argv[0]);
        return 2;
    }
    const int visits = argc > 2 ? std::max(2, std::atoi(argv[2])) : 3;
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray rtf = source.readAll();
    source.close();

    QTemporaryDir home;
    const QString folder = home.path() + "/YourWebSite/Big/";
    QDir().mkpath(folder);
    {
        QFile page(folder + "qeltaPage.rtf");
        page.open(QIODevice::WriteOnly);
        page.write(rtf);
    }
    core::Settings settings(home.path() + "/Korvane.conf");
    core::state().CurrentIP = QStringLiteral("82.1.2.3");

    std::printf("page text %.1f MB; resident before the first visit %.0f MB\n", rtf.size() / 1048576.0, rss_mb());
    std::printf("%-34s %14s %14s %12s %14s\n", "visit", "event thread", "page ready", "page MB", "peak RSS MB");

    auto hook = site::make_site_page_hook(home.path(), &settings);
    for (int v = 1; v <= visits; ++v) {
        reset_peak();
        auto page = std::make_shared<std::optional<QByteArray>>();
        auto ready = std::make_shared<bool>(false);
        QElapsedTimer t;
        t.start();
        hook(folder, [page, ready](std::optional<QByteArray> p) {
            *page = std::move(p);
            *ready = true;
        });
        const double held = t.nsecsElapsed() / 1e6;
        QDeadlineTimer deadline(120000);
        while (!*ready && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        const double total = t.nsecsElapsed() / 1e6;
        std::printf("%-34s %11.1f ms %11.1f ms %12.1f %14.0f\n",
                    v == 1 ? "hook, first visit (converts)" : "hook, next visit (kept)", held, total,
                    *page ? (*page)->size() / 1048576.0 : 0.0, peak_mb());
    }

    // The peer: the old way, conversion on the calling thread every time.
    auto generator = site::make_site_generator(home.path());
    const site::PageContext ctx = site::page_context(settings, core::state());
    for (int v = 1; v <= 2; ++v) {
        reset_peak();
        QElapsedTimer t;
        t.start();
        const auto page = site::site_page(*generator, folder, ctx);
        const double held = t.nsecsElapsed() / 1e6;
        std::printf("%-34s %11.1f ms %11.1f ms %12.1f %14.0f\n", "synchronous, every visit", held, held,
                    page ? page->size() / 1048576.0 : 0.0, peak_mb());
    }
    return 0;
}

// The generated site pages of the real program: the visit counter is kept in
// memory and stored once a second, so a crash loses at most the last second
// of visits and an orderly end none; the site is read again when it changes.
#include "korvane_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

const QByteArray kSettings = "[Settings]\nTypeSite=True\n";
const QByteArray kPage = "GET /menu%201/ HTTP/1.0\r\n\r\n";

// The count stored in the options file of "Menu 1", if there is one.
std::optional<qint64> stored_count(const KorvaneProcess& k)
{
    QFile f(k.root() + "/Menu 1/qeltaINI.xml");
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    static const QRegularExpression count(R"(<COUNT>(\d+)</COUNT>)");
    const auto m = count.match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? std::optional<qint64>(m.captured(1).toLongLong()) : std::nullopt;
}

// The counter's five digit pictures for `n` visits.
QByteArray counter_of(qint64 n)
{
    const QByteArray digits = QByteArray::number(n % 100000).rightJustified(5, '0');
    QByteArray html;
    for (char d : digits)
        html += QByteArray("<img src=\"Vyx_") + d + ".gif\" width=16 height=21>";
    return html;
}

// One visit of the page of "Menu 1"; the page, or "" when none came.
QByteArray visit(int port)
{
    const QByteArray reply = exchange(port, kPage).reply;
    return reply.startsWith("HTTP/1.0 200 OK") && reply.contains("<HTML><HEAD>") ? reply : QByteArray();
}

void kill_hard(KorvaneProcess& k)
{
    k.process().kill(); // SIGKILL: nothing of the program runs after it
    k.process().waitForFinished(5000);
}

// The same home folder served by a new copy of the program: the count it
// shows at its first visit is the stored one plus that visit.
QByteArray first_page_after_restart(const KorvaneProcess& k)
{
    QProcess again;
    again.setProcessEnvironment(k.environment());
    again.start(KorvaneProcess::binary(), {"--no-gui", "--camera", "none", "--home", k.home(), "--port",
                                           QString::number(KorvaneProcess::free_port())});
    QByteArray out;
    int port = 0;
    static const QRegularExpression portLine(R"(\(port (\d+)\))");
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && port == 0 && again.state() != QProcess::NotRunning) {
        again.waitForReadyRead(100);
        out += again.readAllStandardOutput();
        const auto m = portLine.match(QString::fromUtf8(out));
        if (m.hasMatch())
            port = m.captured(1).toInt();
    }
    const QByteArray page = port ? visit(port) : QByteArray();
    again.terminate();
    again.waitForFinished(5000);
    return page;
}

TEST(SiteCounterE2e, ACrashLosesAtMostTheLastSecondOfVisits)
{
    KorvaneProcess k({"--camera", "none"}, 0, "home", kSettings);
    ASSERT_TRUE(k.started()) << k.output().toStdString();
    // Visits one after another for a while, each one's end noted.
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> ends;
    QByteArray last;
    while (clock.elapsed() < 2500) {
        last = visit(k.port());
        ASSERT_FALSE(last.isEmpty()) << "visit " << ends.size() + 1;
        ends.push_back(clock.elapsed());
    }
    const qint64 n = qint64(ends.size());
    EXPECT_TRUE(last.contains(counter_of(n))) << "every visit is counted at once: " << n;
    const qint64 killedAt = clock.elapsed();
    kill_hard(k);

    const std::optional<qint64> stored = stored_count(k);
    ASSERT_TRUE(stored);
    // Stored at least once a second: what is lost are the visits of the last
    // second, with half a second for the timer and a busy machine.
    const qint64 lastSecond = std::count_if(ends.begin(), ends.end(), [&](qint64 t) { return t > killedAt - 1500; });
    EXPECT_LE(*stored, n);
    EXPECT_GE(*stored, n - lastSecond) << n << " visits, " << lastSecond << " in the last second and a half";

    const QByteArray page = first_page_after_restart(k);
    ASSERT_FALSE(page.isEmpty());
    EXPECT_TRUE(page.contains(counter_of(*stored + 1))) << "the new copy counts on from the stored count";
}

TEST(SiteCounterE2e, VisitsAreStoredWithinASecondWithoutFurtherVisits)
{
    KorvaneProcess k({"--camera", "none"}, 0, "home", kSettings);
    ASSERT_TRUE(k.started()) << k.output().toStdString();
    const int n = 40;
    for (int i = 0; i < n; ++i)
        ASSERT_FALSE(visit(k.port()).isEmpty()) << i;
    QElapsedTimer waited;
    waited.start();
    EXPECT_TRUE(poll_until([&] { return stored_count(k) == n; }, 5000)) << stored_count(k).value_or(-1);
    EXPECT_LT(waited.elapsed(), 2000) << "stored by the next store, a second at most after the visits";
    kill_hard(k);
    EXPECT_EQ(stored_count(k), n);
}

TEST(SiteCounterE2e, AnOrderlyEndLosesNoVisit)
{
    KorvaneProcess k({"--camera", "none"}, 0, "home", kSettings);
    ASSERT_TRUE(k.started()) << k.output().toStdString();
    const int n = 150;
    for (int i = 0; i < n; ++i)
        ASSERT_FALSE(visit(k.port()).isEmpty()) << i;
    ASSERT_TRUE(k.stop()); // SIGTERM at once, with the last visits not stored yet
    EXPECT_EQ(stored_count(k), n);
}

TEST(SiteCounterE2e, WhatIsAddedToTheSiteShowsAtTheNextVisit)
{
    KorvaneProcess k({"--camera", "none"}, 0, "home", kSettings);
    ASSERT_TRUE(k.started()) << k.output().toStdString();
    ASSERT_FALSE(visit(k.port()).isEmpty());
    const QByteArray first = visit(k.port());
    ASSERT_FALSE(first.contains(">FRESH MENU</a>"));

    ASSERT_TRUE(QDir().mkpath(k.root() + "/Fresh Menu"));
    EXPECT_TRUE(visit(k.port()).contains(">FRESH MENU</a>")) << "a new folder is in the menu";

    QFile html(k.root() + "/Menu 1/qeltaHTML.ini");
    ASSERT_TRUE(html.open(QIODevice::WriteOnly | QIODevice::Truncate));
    html.write("<b>written just now</b>\r\n");
    html.close();
    EXPECT_TRUE(visit(k.port()).contains("<b>written just now</b>")) << "new page code is shown";

    QFile rtf(k.root() + "/Menu 1/qeltaPage.rtf");
    ASSERT_TRUE(rtf.open(QIODevice::WriteOnly | QIODevice::Truncate));
    rtf.write("{\\rtf1\\ansi A text of today\\par}");
    rtf.close();
    EXPECT_TRUE(visit(k.port()).contains("A text of today")) << "a new page text is shown";
}

} // namespace

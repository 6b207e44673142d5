/*
 * Decides whether the machine is on line by reading the kernel's IPv4 routing table and checking,
 * with QNetworkInterface, the interfaces its default routes use. IsConnected does the reading and
 * checking. ConnectionState wraps either IsConnected or a function installed with
 * set_connection_test, and records the off-line address in the shared program state.
 */
#include "publish/connection.h"

#include "core/program_state.h"

#include <QFile>
#include <QNetworkInterface>

namespace korvane::publish {

namespace {

// A function-local static, built on first use. An empty std::function tests false, so
// ConnectionState falls back to IsConnected until a test is set.
ConnectionTest& test_override()
{
    static ConnectionTest test;
    return test;
}

bool usable(const QNetworkInterface& iface)
{
    const auto f = iface.flags();
    if (!iface.isValid() || !(f & QNetworkInterface::IsUp) || (f & QNetworkInterface::IsLoopBack))
        return false;
    for (const QNetworkAddressEntry& e : iface.addressEntries())
        if (e.ip().protocol() == QAbstractSocket::IPv4Protocol && !e.ip().isLoopback())
            return true;
    return false;
}

} // namespace

QStringList default_route_interfaces(const QByteArray& procNetRoute)
{
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    constexpr unsigned kRouteUp = 0x0001;
    QStringList names;
    const QList<QByteArray> lines = procNetRoute.split('\n');
    // Row 0 is the column header, and empty text gives no rows and so no names. A kept row looks
    // like "eth0 00000000 ... 0003 ... 00000000": destination 0 and mask 0 make it a default
    // route, and flag bit 1 says it is up.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> cols = lines.at(i).simplified().split(' ');
        if (cols.size() < 8)
            continue;
        bool ok = false;
        const unsigned flags = cols.at(3).toUInt(&ok, 16);
        if (!ok || !(flags & kRouteUp))
            continue;
        if (cols.at(1).toUInt(&ok, 16) != 0 || !ok || cols.at(7).toUInt(&ok, 16) != 0 || !ok)
            continue;
        const QString name = QString::fromLatin1(cols.at(0));
        // An interface with several default routes is listed once, in table order.
        if (!names.contains(name))
            names << name;
    }
    return names;
}

bool IsConnected(int* flags, QString* name)
{
    QFile routes(QStringLiteral("/proc/net/route"));
    QByteArray table;
    // A table that cannot be read counts as having no default route, so the result is off line.
    if (routes.open(QIODevice::ReadOnly))
        table = routes.readAll();
    for (const QString& iface : default_route_interfaces(table)) {
        if (!usable(QNetworkInterface::interfaceFromName(iface)))
            continue;
        if (flags)
            *flags = kConnectionLan;
        if (name)
            *name = iface;
        return true;
    }
    if (flags)
        *flags = kConnectionOffline;
    if (name)
        name->clear();
    return false;
}

bool ConnectionState()
{
    const ConnectionTest& test = test_override();
    const bool online = test ? test() : IsConnected();
    if (!online)
        core::state().CurrentIP = QStringLiteral("127.0.0.1");
    return online;
}

void set_connection_test(ConnectionTest test)
{
    test_override() = std::move(test);
}

} // namespace korvane::publish

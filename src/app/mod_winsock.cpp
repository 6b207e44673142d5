#include "app/mod_winsock.h"

#include "core/program_state.h"

#include <QNetworkInterface>

namespace korvane::app {

QString StartWinsock()
{
    return {};
}

QString LocalIPList(QString& list)
{
    const QString started = StartWinsock();
    if (!started.isEmpty())
        return started;
    list.clear();
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        // Interfaces that are down or loopback are skipped. The address check below also drops
        // loopback entries found on other interfaces.
        if (!(iface.flags() & QNetworkInterface::IsUp) || (iface.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& e : iface.addressEntries()) {
            const QHostAddress a = e.ip();
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
                list += a.toString() + u';';
        }
    }
    return {};
}

QString LookupErrorText(int code)
{
    switch (code) {
    case 10004: return QStringLiteral("A blocking Windows Socket 1.1 call was canceled through WSACancelBlockingCall.");
    case 10014: return QStringLiteral("The name parameter is not a valid part of the user address space.");
    case 10036:
        return QStringLiteral("A blocking Windows Sockets 1.1 call is in progress, or the service provider is still "
                              "processing a callback function.");
    case 10050: return QStringLiteral("The network subsystem has failed.");
    case 10093: return QStringLiteral("A successful WSAStartup call must occur before using this function.");
    case 11001: return QStringLiteral("Authoritative answer host not found.");
    case 11002: return QStringLiteral("Nonauthoritative host not found, or server failure.");
    case 11003: return QStringLiteral("A nonrecoverable error occurred.");
    case 11004: return QStringLiteral("Valid name, no data record of requested type.");
    default: return {};
    }
}

QString choose_public_address(const QString& list)
{
    const QStringList pieces = list.split(u';');
    // Fewer than two pieces means the list held no ";" at all, so it held no address.
    if (pieces.size() < 2)
        return QStringLiteral("127.0.0.1");
    QString chosen;
    QString last;
    for (const QString& p : pieces) {
        if (p.isEmpty())
            continue;
        last = p;
        if (!p.contains(QLatin1String(".1."), Qt::CaseInsensitive) && !p.contains(QLatin1String(".0."), Qt::CaseInsensitive))
            chosen = p;
    }
    if (chosen.isEmpty())
        chosen = last;
    return chosen.isEmpty() ? QStringLiteral("127.0.0.1") : chosen;
}

void MAJ_IP_ET_SITE(const QString& login)
{
    core::state().UserLogin = login;
    QString list;
    if (!LocalIPList(list).isEmpty() || list.isEmpty()) {
        core::state().CurrentIP = QStringLiteral("127.0.0.1");
        return;
    }
    core::state().CurrentIP = choose_public_address(list);
}

} // namespace korvane::app

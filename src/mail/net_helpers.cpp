#include "mail/net_helpers.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace korvane::mail {

std::optional<std::uint32_t> parse_dotted_address(QStringView text)
{
    const QByteArray bytes = text.toLatin1();
    // Empty and overlong texts are refused before they reach inet_aton.
    if (bytes.isEmpty() || bytes.size() > 64)
        return std::nullopt;
    // inet_aton accepts the historical forms and also 255.255.255.255, which
    // the old inet_addr could not tell from its error value.
    in_addr addr{};
    if (inet_aton(bytes.constData(), &addr) == 0)
        return std::nullopt;
    return addr.s_addr;
}

std::uint32_t ResolveHost(const QString& host)
{
    if (auto dotted = parse_dotted_address(host))
        return *dotted;
    const QByteArray name = host.trimmed().toUtf8();
    if (name.isEmpty())
        return kInaddrNone;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // AF_INET together with SOCK_STREAM limits the answers to IPv4 entries, one per address rather
    // than one per socket type.
    if (getaddrinfo(name.constData(), nullptr, &hints, &result) != 0 || !result)
        return kInaddrNone;
    std::uint32_t address = kInaddrNone;
    for (addrinfo* it = result; it; it = it->ai_next) {
        if (it->ai_family == AF_INET && it->ai_addr) {
            address = reinterpret_cast<const sockaddr_in*>(it->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    freeaddrinfo(result);
    return address;
}

std::optional<ServerAddress> parse_server_text(const QString& text, quint16 defaultPort)
{
    ServerAddress out;
    out.port = defaultPort;
    QString host = text.trimmed();
    // The last colon splits off the port. Example: " smtp.example.org : 587 " gives host
    // "smtp.example.org" and port 587, while "host:" has an empty port, which toUInt refuses.
    const qsizetype colon = host.lastIndexOf(u':');
    if (colon >= 0) {
        bool ok = false;
        const uint port = QStringView(host).mid(colon + 1).trimmed().toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            return std::nullopt;
        out.port = static_cast<quint16>(port);
        host = host.left(colon).trimmed();
    }
    if (host.isEmpty())
        return std::nullopt;
    out.host = host;
    return out;
}

namespace {
std::optional<unsigned long> as_number(const QString& text)
{
    bool ok = false;
    const qulonglong n = text.trimmed().toULongLong(&ok);
    // Values above 32 bits are refused, so every number returned fits an IPv4 address.
    if (!ok || n > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<unsigned long>(n);
}
} // namespace

int GetProtocolByName(const QString& name)
{
    const QByteArray bytes = name.trimmed().toLatin1();
    if (!bytes.isEmpty()) {
        if (const protoent* p = getprotobyname(bytes.constData()))
            return p->p_proto;
    }
    if (auto n = as_number(name); n && *n <= 0xFFFF)
        return htons(static_cast<uint16_t>(*n));
    return -1;
}

int GetServiceByName(const QString& service, const QString& protocol)
{
    const QByteArray s = service.trimmed().toLatin1();
    const QByteArray p = protocol.trimmed().toLatin1();
    if (!s.isEmpty()) {
        // An empty protocol passes nullptr, which matches the service under any protocol. s_port
        // is already in network order, and the cast drops the int's upper bits.
        if (const servent* e = getservbyname(s.constData(), p.isEmpty() ? nullptr : p.constData()))
            return static_cast<uint16_t>(e->s_port);
    }
    if (auto n = as_number(service); n && *n <= 0xFFFF)
        return htons(static_cast<uint16_t>(*n));
    return -1;
}

QString GetSockAddress(int socketDescriptor)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // Only IPv4 sockets are described; any other family gives an empty string.
    if (socketDescriptor < 0
        || getsockname(socketDescriptor, reinterpret_cast<sockaddr*>(&addr), &len) != 0
        || addr.sin_family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text))
        return {};
    return QString::fromLatin1(text) + u':' + QString::number(ntohs(addr.sin_port));
}

QString IpToAddr(const QString& address)
{
    const auto dotted = parse_dotted_address(address.trimmed());
    if (!dotted)
        return QStringLiteral("Unknown");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = *dotted;
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes getnameinfo fail when the address has no name, instead of returning the
    // numeric text.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD)
        != 0)
        return QStringLiteral("Unknown");
    return QString::fromUtf8(host);
}

QString IrcGetAscIp(const QString& decimal)
{
    const auto n = as_number(decimal);
    if (!n)
        return QStringLiteral("0.0.0.0");
    const std::uint32_t v = static_cast<std::uint32_t>(*n);
    return QStringLiteral("%1.%2.%3.%4").arg(v >> 24).arg((v >> 16) & 0xFF).arg((v >> 8) & 0xFF).arg(v & 0xFF);
}

std::optional<std::uint32_t> IrcGetLongIp(const QString& dotted)
{
    const auto address = parse_dotted_address(dotted.trimmed());
    if (!address)
        return std::nullopt;
    return ntohl(*address);
}

} // namespace korvane::mail

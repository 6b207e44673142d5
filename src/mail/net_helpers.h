#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace korvane::mail {

// All bits set: the address of a host that cannot be resolved.
inline constexpr std::uint32_t kInaddrNone = 0xFFFFFFFFu;

// The classic dotted forms a user may type for an IPv4 address ("10.0.0.1",
// also "10.1" and "0x0a.0.0.1"): the address in network order, or nothing
// when the text is not an address.
std::optional<std::uint32_t> parse_dotted_address(QStringView text);

// A dotted address is taken as it stands, without a lookup; anything else is
// looked up as a host name (IPv4, first address). kInaddrNone when both fail.
// Blocks during the lookup: the mail client uses an asynchronous lookup.
std::uint32_t ResolveHost(const QString& host);

// The server text of the mail form: "host" or "host:port" (`defaultPort`
// when absent: 25, or the port of the security chosen). Nothing for an empty
// host or a port outside 1..65535.
struct ServerAddress {
    QString host;
    quint16 port = 25;
};
std::optional<ServerAddress> parse_server_text(const QString& text, quint16 defaultPort = 25);

// Protocol number ("tcp" -> 6); else the name read as a number, converted to
// network order; else -1.
int GetProtocolByName(const QString& name);

// Port in network order ("smtp", "tcp" -> htons(25)); else the service read as
// a number, converted to network order; else -1.
int GetServiceByName(const QString& service, const QString& protocol);

// The local end of a socket descriptor as "a.b.c.d:port"; empty on failure.
QString GetSockAddress(int socketDescriptor);

// The host name of a dotted address (reverse lookup); "Unknown" on failure.
QString IpToAddr(const QString& address);

// A 32-bit number in host order, as decimal text, to dotted text;
// "0.0.0.0" when the text is not such a number.
QString IrcGetAscIp(const QString& decimal);

// A dotted address as an unsigned number in host order; nothing when the
// text is not an address.
std::optional<std::uint32_t> IrcGetLongIp(const QString& dotted);

} // namespace korvane::mail

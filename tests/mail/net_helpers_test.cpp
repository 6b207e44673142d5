/*
 * Tests the socket helpers. They map Winsock-style error codes to texts and map Qt and errno
 * socket errors to those codes. They resolve and parse dotted IPv4 text, split a server entry into
 * host and port, and look up protocols and services. They convert between decimal and dotted
 * addresses, reverse-resolve an address, and format a socket's local address.
 */
#include "mail/net_helpers.h"
#include "mail/wsa_errors.h"

#include <QTcpServer>

#include <arpa/inet.h>

#include <gtest/gtest.h>

using namespace korvane::mail;

// Codes outside the table, including 0 and negative ones, give an empty text. Scanning 10000 to
// 11099 must find exactly 51 texts, so an entry cannot be added or lost unnoticed.
TEST(WsaErrors, TextsOfTheTable)
{
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {10004, "Interrupted system call."},
        {10035, "Operation would block."},
        {10047, "Address family not supported by protocol family."},
        {10054, "Connection reset by peer."},
        {10060, "Connection timed out."},
        {10061, "Connection refused."},
        {10101, "Disconnect."},
        {11001, "Host not found."},
        {11004, "Valid name, no data record of requested type."},
        {0, ""},
        {10000, ""},
        {10072, ""},
        {-1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetWSAErrorString(c.code), QString::fromLatin1(c.text)) << c.code;
    int known = 0;
    for (int code = 10000; code < 11100; ++code)
        known += GetWSAErrorString(code).isEmpty() ? 0 : 1;
    EXPECT_EQ(known, 51);
}

TEST(WsaErrors, SocketErrorsMapToTheirCodes)
{
    // A Qt socket error with no matching code maps to 0, as does errno 0.
    EXPECT_EQ(wsa_code_for(QAbstractSocket::ConnectionRefusedError), 10061);
    EXPECT_EQ(wsa_code_for(QAbstractSocket::HostNotFoundError), 11001);
    EXPECT_EQ(wsa_code_for(QAbstractSocket::SocketTimeoutError), 10060);
    EXPECT_EQ(wsa_code_for(QAbstractSocket::UnknownSocketError), 0);
    EXPECT_EQ(wsa_code_for_errno(ECONNREFUSED), 10061);
    EXPECT_EQ(wsa_code_for_errno(EHOSTUNREACH), 10065);
    EXPECT_EQ(wsa_code_for_errno(0), 0);
}

TEST(NetHelpers, DottedAddressesNeedNoLookup)
{
    EXPECT_EQ(ResolveHost(QStringLiteral("127.0.0.1")), htonl(0x7F000001));
    EXPECT_EQ(ResolveHost(QStringLiteral("10.1")), htonl(0x0A000001));
    EXPECT_EQ(parse_dotted_address(u"255.255.255.255"), std::optional<std::uint32_t>(0xFFFFFFFFu));
    EXPECT_FALSE(parse_dotted_address(u"mail.example.org"));
    EXPECT_FALSE(parse_dotted_address(u""));
    EXPECT_EQ(ResolveHost(QStringLiteral("localhost")), htonl(0x7F000001));
    EXPECT_EQ(ResolveHost(QStringLiteral("no-such-host.invalid")), kInaddrNone);
    EXPECT_EQ(ResolveHost(QString()), kInaddrNone);
}

TEST(NetHelpers, ServerTextMayCarryAPort)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        quint16 port;
    };
    // Leading and trailing spaces are trimmed, and the port defaults to 25. A given port must be
    // decimal and within 1..65535, and the host must not be empty.
    const Case cases[] = {
        {"mail.example.org", true, "mail.example.org", 25},
        {" 127.0.0.1:2525 ", true, "127.0.0.1", 2525},
        {"localhost:65535", true, "localhost", 65535},
        {"localhost:0", false, "", 0},
        {"localhost:70000", false, "", 0},
        {"localhost:smtp", false, "", 0},
        {":25", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_server_text(QString::fromLatin1(c.text));
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(parsed->host, QString::fromLatin1(c.host)) << c.text;
            EXPECT_EQ(parsed->port, c.port) << c.text;
        }
    }
}

TEST(NetHelpers, ProtocolsServicesAndAddresses)
{
    // A protocol name yields its number in host order. Service lookups, by name or by number,
    // yield network order. Any unknown name gives -1.
    EXPECT_EQ(GetProtocolByName(QStringLiteral("tcp")), 6);
    // A number is taken as it stands, in network order.
    EXPECT_EQ(GetProtocolByName(QStringLiteral("17")), int(htons(17)));
    EXPECT_EQ(GetProtocolByName(QStringLiteral("no-such-protocol")), -1);
    EXPECT_EQ(GetServiceByName(QStringLiteral("smtp"), QStringLiteral("tcp")), int(htons(25)));
    EXPECT_EQ(GetServiceByName(QStringLiteral("2525"), QStringLiteral("tcp")), int(htons(2525)));
    EXPECT_EQ(GetServiceByName(QStringLiteral("no-such-service"), QStringLiteral("tcp")), -1);

    EXPECT_EQ(IrcGetAscIp(QStringLiteral("2130706433")), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(IrcGetAscIp(QStringLiteral("4294967295")), QStringLiteral("255.255.255.255"));
    EXPECT_EQ(IrcGetAscIp(QStringLiteral("4294967296")), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(IrcGetAscIp(QStringLiteral("abc")), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(IrcGetLongIp(QStringLiteral("127.0.0.1")), std::optional<std::uint32_t>(2130706433u));
    EXPECT_EQ(IrcGetLongIp(QStringLiteral("192.168.1.2")), std::optional<std::uint32_t>(3232235778u));
    EXPECT_FALSE(IrcGetLongIp(QStringLiteral("not an address")));

    // Reverse lookup gives a host name, and text that is not an address gives "Unknown".
    EXPECT_EQ(IpToAddr(QStringLiteral("127.0.0.1")), QStringLiteral("localhost"));
    EXPECT_EQ(IpToAddr(QStringLiteral("not an address")), QStringLiteral("Unknown"));

    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // A listening socket's descriptor formats as "address:port", and an invalid descriptor gives
    // an empty string.
    EXPECT_EQ(GetSockAddress(int(server.socketDescriptor())),
              QStringLiteral("127.0.0.1:") + QString::number(server.serverPort()));
    EXPECT_EQ(GetSockAddress(-1), QString());
}

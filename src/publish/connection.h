#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace korvane::publish {

// Flag bits handed back by IsConnected (the values callers always saw).
inline constexpr int kConnectionLan = 0x02;
inline constexpr int kConnectionOffline = 0x20;

// On line means: an interface that is up, is not the loopback, has an IPv4
// address and carries an IPv4 default route. `name` gets that interface's
// name ("eth0"), `flags` kConnectionLan, or kConnectionOffline when there is
// none.
bool IsConnected(int* flags = nullptr, QString* name = nullptr);

// The connection test of the whole program. Off line, `CurrentIP` becomes
// "127.0.0.1". Uses IsConnected unless a test has replaced it.
bool ConnectionState();

// Replaces the test behind ConnectionState (tests, and boxes whose routing
// the rule above misreads); an empty function restores IsConnected.
using ConnectionTest = std::function<bool()>;
void set_connection_test(ConnectionTest test);

// The interfaces that carry an IPv4 default route that is up, read from the
// text of /proc/net/route.
QStringList default_route_interfaces(const QByteArray& procNetRoute);

} // namespace korvane::publish

#pragma once

#include <QString>

namespace korvane::app {

// Socket start-up: nothing to initialise on Linux, so it always succeeds
// with an empty text.
QString StartWinsock();

// The host's IPv4 addresses, each followed by ";" ("a.b.c.d;e.f.g.h;").
// Loopback addresses are left out. Returns an error text, empty on success.
QString LocalIPList(QString& list);

// The text for a socket error code, empty for codes it does not know.
QString LookupErrorText(int code);

// The public address chosen from an address list: the last address that
// contains neither ".1." nor ".0.", else the last address, else 127.0.0.1.
QString choose_public_address(const QString& list);

// MAJ_IP_ET_SITE, French for "update address and site": refreshes the
// shared login from the settings and sets the shared current
// address from the host's address list.
void MAJ_IP_ET_SITE(const QString& login);

} // namespace korvane::app

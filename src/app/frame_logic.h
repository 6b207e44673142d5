#pragma once

#include "publish/hosts.h"

#include <QString>

namespace korvane::app {

inline constexpr auto kPasswordPrompt = "Password ?";
inline constexpr auto kLoginChangeTitle = "Login change";
inline constexpr auto kLoginAccepted = "Good, your login is accepted";
inline constexpr auto kLoginRefused = "Sorry, this login or password was not found in our \"qelta\" database, please retry";
inline constexpr auto kNotConnected = "You are not connected.";

// The login check on the directory service. The login is trimmed; both
// values are percent-encoded where a query needs it (the service decodes
// "%hh"), so a password with a blank or a letter outside ASCII still makes
// one well-formed request. Letters, digits and "-._~" go as they are.
QString login_request_url(const publish::Hosts& hosts, const QString& login, const QString& password);

// The service accepted the login when its answer holds both marks.
bool login_accepted(const QString& reply);

// The chat page written to "<home>/applet.html": on line, the chat applet
// on `channel` ("webmaster" when empty); off line, "You are not connected.".
QString chat_page(bool connected, const QString& chatHost, const QString& channel);

// The chat server's host and the maker's site address, from the settings
// "ChatHost" and "MakerSite", else the community service's host.
QString chat_host(const publish::Hosts& hosts, const QString& setting);

} // namespace korvane::app

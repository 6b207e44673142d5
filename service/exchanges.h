#pragma once

#include "service/store.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace korvane::service {

// The answers the program's callers read, as pure functions of what the
// service knows. All texts are ASCII.

// The caller's address then ";", 10 to 15 characters in all as the program
// requires: a short address is padded with ";" (its first field stays the
// address), and a 15-character address is sent without the ";" rather than
// be refused for one character too many. An empty address (a caller the
// service cannot see as IPv4) gives only ";": the program keeps its own.
QByteArray registration_answer(const QString& ipv4);
// Anything that is not 10 to 15 characters fails a registration.
inline constexpr char kRegistrationRefused[] = "erreur";

// The login check and the e-mail lookup: "Fiche" and "LOGIN~Texte~login~",
// "Fiche" and "EMAIL~Texte~address~".
QByteArray login_answer(const QString& login);
QByteArray email_answer(const QString& email);
// Holds none of the markers above.
inline constexpr char kNothingFound[] = "Nothing found\r\n";

// Station list: "stations@@radios@@<radio entries>@@tv@@<tv entries>@@", each
// entry field starting and ending with a line feed.
QByteArray station_list(const std::vector<Station>& stations);

// Webcam list: "webcams@@<sites base>@@<pages base>@@<entries>@@". An entry
// is "login.php3", or "loginqelta.php3" when the webcam is on (the marker the
// program looks for in a name).
QByteArray webcam_list(const QString& sitesBase, const QString& pagesBase, const std::vector<User>& users,
                       qint64 now, qint64 onlineSeconds);
inline constexpr char16_t kOnMarker[] = u"qelta";

// A member's webcam is on when a registration with a picture size, or an
// upload, was seen within `onlineSeconds`.
bool webcam_on(const User& u, qint64 now, qint64 onlineSeconds);

// The page of one webcam's state; a webcam that is on redirects its visitors
// with location.href="target".
QByteArray state_page(const QString& login, bool on, const QString& target);

// A member's public page: the latest uploaded picture, reloaded every few
// seconds, and a link to the live picture of their own server when known.
QByteArray public_page(const User& u, const QString& pictureUrl, bool on);

// The anonymous live page: the picture of the server at `ip`, reloaded.
QByteArray live_page(const QString& ip, int width, int height, int port);

// A short page for refusals and unknown addresses; never any internals.
QByteArray message_page(const QString& title, const QString& text);

QString html_escape(const QString& s);

} // namespace korvane::service

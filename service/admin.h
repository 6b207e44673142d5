#pragma once

#include "service/store.h"

#include <QStringList>
#include <QTextStream>

namespace korvane::service {

// What the administration commands accept.
// A login a member can have: 3 to 32 letters, digits, "_" or "-", without
// "qe" in any case (the program reads "qe"... as the marker of a webcam that
// is on, and lists no name of two characters or fewer).
bool new_login_ok(const QString& login, QString* why);
// An address the mail form can take: one "@", printable ASCII without blanks,
// never "~" (the lookup answer's separator).
bool email_ok(const QString& email);
// A station: an http, https or mms address of an ".asx" file, without blanks.
bool station_url_ok(const QString& url, QString* why);

// Runs one command ("add-user", ...) with its arguments; `input` gives the
// password. Returns the exit status and writes what happened to `out`/`err`.
int run_admin(Store& store, const QStringList& args, QIODevice& input, QTextStream& out, QTextStream& err);

} // namespace korvane::service

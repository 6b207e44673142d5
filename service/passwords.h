#pragma once

#include <QByteArray>

#include <optional>

namespace korvane::service {

// Passwords are kept as Argon2id strings from libsodium's crypto_pwhash_str,
// with the "interactive" limits (2 passes, 64 MiB): about a tenth of a second
// per check on a small server, memory-hard enough that a stolen table is
// expensive to try guesses on.
bool passwords_init();

// Nothing when libsodium could not hash (out of memory).
std::optional<QByteArray> hash_password(const QByteArray& password);

// True when `password` matches `hash`; false for any malformed hash.
bool verify_password(const QByteArray& hash, const QByteArray& password);

// A hash of a password nobody has, checked against for unknown logins so
// that an unknown login takes as long to refuse as a wrong password.
const QByteArray& decoy_hash();

// What a password may hold: the program sends it unescaped in a query, so
// "&", "#", "%" and control characters would never arrive as typed.
bool password_shape_ok(const QByteArray& password);

} // namespace korvane::service

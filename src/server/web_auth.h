#pragma once

#include "core/settings.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <set>
#include <unordered_map>

namespace korvane::server {

// The optional password of the web server: HTTP Basic authentication
// (RFC 7617) with any user name. Only a libsodium hash of the password is
// stored, in the setting "WebPassword"; "WebPasswordScope" is "all" (every
// request) or "live" (the live image, the stream and POST).
class WebAuth {
public:
    enum class Verdict {
        Open,      // no password is asked for this request
        Accepted,  // the right password
        Missing,   // no credentials sent
        Wrong,     // wrong credentials
        Throttled, // too many wrong passwords from this address lately
    };

    explicit WebAuth(core::Settings& settings);

    // Whether a request needs the password: `live` is true for the live
    // image, the stream and POST.
    bool required(bool live) const;
    // Checks a request's credentials; `requestText` is the whole request,
    // `address` the peer's address without the port.
    Verdict check(QStringView requestText, const QString& address, qint64 nowMs);
    // Drops the failure records that have aged (called now and then).
    void expire(qint64 nowMs);

    // The answer to missing or wrong credentials.
    static QByteArray unauthorized_answer();
    // The hash stored for `password` (crypto_pwhash_str), empty on failure.
    static QString hash_password(const QByteArray& password);

    // Wrong passwords from one address within the window before its
    // answers are slowed down and no password is tried for it.
    static constexpr int kFailuresAllowed = 5;
    static constexpr qint64 kFailureWindowMs = 60000;

private:
    using Digest = std::array<unsigned char, 32>;
    Digest digest(const QString& stored, QByteArrayView authorization) const;

    struct Failures {
        int count = 0;
        qint64 since = 0;
    };

    core::Settings& m_settings;
    // Keyed hashes of Authorization values already verified against the
    // stored hash, so that a viewer's every request does not cost a
    // password hash; the key is random for each run, so the set tells
    // nothing to anyone who reads memory dumps of another.
    std::array<unsigned char, 32> m_key{};
    QString m_cachedFor;
    std::set<Digest> m_verified;
    std::unordered_map<std::string, Failures> m_failures;
};

// `korvane --set-web-password`: reads one line from standard input and
// stores its hash in "WebPassword"; an empty line removes the password.
// Returns the program's exit status.
int run_set_web_password(core::Settings& settings);

} // namespace korvane::server

#pragma once

#include "core/settings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QThreadPool>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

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
        Busy,      // too many passwords wait to be checked: refused as Throttled
        Checking,  // the password is being checked: the verdict comes later
    };
    using Done = std::function<void(Verdict)>;

    explicit WebAuth(core::Settings& settings);
    ~WebAuth();
    WebAuth(const WebAuth&) = delete;
    WebAuth& operator=(const WebAuth&) = delete;

    // Whether a request needs the password: `live` is true for the live
    // image, the stream and POST.
    bool required(bool live) const;
    // A password is set and asked only for what is live.
    bool liveOnly() const { return required(true) && !required(false); }
    // Checks a request's credentials; `requestText` is the whole request,
    // `address` the peer's address without the port. What can be told at
    // once is returned. A password that must be compared with the stored
    // hash (a tenth of a second of memory-hard work) is compared on a worker
    // thread, so that guessers cannot freeze the server: the answer is then
    // Checking, and `done` gets the verdict later on the event thread (never
    // once this object is gone). Requests with the same credentials share
    // one comparison.
    Verdict check(QStringView requestText, const QString& address, qint64 nowMs, Done done);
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
    // Different passwords being compared or waiting for it, at most; past
    // it a request is refused (Busy) without waiting in line.
    static constexpr int kChecksWaiting = 16;
    // Passwords being compared or waiting now.
    int checksWaiting() const { return int(m_checking.size()); }

private:
    using Digest = std::array<unsigned char, 32>;
    Digest digest(const QString& stored, QByteArrayView authorization) const;

    struct Failures {
        int count = 0;
        qint64 since = 0;
    };
    // One password on its way through the worker, and who waits for it.
    struct Check {
        std::string address;
        QString stored;
        qint64 started = 0;
        std::vector<Done> waiters;
    };

    // Counts one wrong password from `key`; Wrong, or Throttled past the
    // allowance.
    Verdict countFailure(const std::string& key, qint64 nowMs);
    void checked(const Digest& d, bool ok);

    core::Settings& m_settings;
    // What the settings said of the password, as of their generation: asked
    // at every request, read again only after they changed.
    struct Need {
        quint64 generation = ~quint64(0);
        bool any = false;
        bool all = false;
    };
    mutable Need m_need;
    // Keyed hashes of Authorization values already verified against the
    // stored hash, so that a viewer's every request does not cost a
    // password hash; the key is random for each run, so the set tells
    // nothing to anyone who reads memory dumps of another.
    std::array<unsigned char, 32> m_key{};
    QString m_cachedFor;
    std::set<Digest> m_verified;
    std::unordered_map<std::string, Failures> m_failures;
    std::map<Digest, Check> m_checking;
    // Verdicts of the worker are posted to this object, which lives on the
    // event thread. Declared before the pool, so that the pool (whose
    // destruction waits for a running comparison) goes first.
    std::unique_ptr<QObject> m_context;
    QThreadPool m_pool;
};

// `korvane --set-web-password`: reads one line from standard input and
// stores its hash in "WebPassword"; an empty line removes the password.
// Returns the program's exit status.
int run_set_web_password(core::Settings& settings);

} // namespace korvane::server

#include "server/web_auth.h"

#include <QMetaObject>

#include <sodium.h>

#include <cstdio>
#include <string>

namespace korvane::server {

namespace {

// Verified credentials kept at most; past it the set starts again.
constexpr std::size_t kVerifiedLimit = 64;
// Addresses with failures remembered at most.
constexpr std::size_t kFailureRecords = 4096;

// The Authorization header's value, or nothing.
QByteArray authorization(QStringView request)
{
    const qsizetype end = request.indexOf(u"\r\n\r\n");
    const QStringView head = end >= 0 ? request.left(end) : request;
    qsizetype at = 0;
    while (at < head.size()) {
        qsizetype eol = head.indexOf(u"\r\n", at);
        if (eol < 0)
            eol = head.size();
        const QStringView line = head.mid(at, eol - at);
        if (line.startsWith(u"authorization:", Qt::CaseInsensitive))
            return line.mid(14).trimmed().toLatin1();
        at = eol + 2;
    }
    return {};
}

} // namespace

WebAuth::WebAuth(core::Settings& settings) : m_settings(settings), m_context(std::make_unique<QObject>())
{
    if (sodium_init() >= 0)
        randombytes_buf(m_key.data(), m_key.size());
    // One comparison at a time: each takes tens of megabytes and most of a
    // core, and the waiting line is short.
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(30000);
}

WebAuth::~WebAuth()
{
    // Comparisons not started are dropped; a running one is waited for.
    m_pool.clear();
    m_pool.waitForDone();
}

bool WebAuth::required(bool live) const
{
    m_settings.refresh();
    // Reading a value may re-read the file: read again until both values
    // come from the same generation.
    while (m_need.generation != m_settings.generation()) {
        m_need.generation = m_settings.generation();
        m_need.any = !m_settings.value(QStringLiteral("WebPassword")).isEmpty();
        m_need.all = m_need.any
            && m_settings.value(QStringLiteral("WebPasswordScope"), QStringLiteral("all")).trimmed().toLower()
                != QLatin1String("live");
    }
    return live ? m_need.any : m_need.all;
}

WebAuth::Digest WebAuth::digest(const QString& stored, QByteArrayView authorization) const
{
    Digest d{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, m_key.data(), m_key.size(), d.size());
    const QByteArray s = stored.toLatin1();
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(s.constData()), std::size_t(s.size()));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("\n"), 1);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(authorization.data()),
                              std::size_t(authorization.size()));
    crypto_generichash_final(&state, d.data(), d.size());
    return d;
}

WebAuth::Verdict WebAuth::check(QStringView requestText, const QString& address, qint64 nowMs, Done done)
{
    const QString stored = m_settings.value(QStringLiteral("WebPassword"));
    if (stored.isEmpty())
        return Verdict::Open;
    if (stored != m_cachedFor) {
        // A new password: what was verified against the old one is void.
        m_verified.clear();
        m_cachedFor = stored;
    }
    const QByteArray value = authorization(requestText);
    if (value.isEmpty())
        return Verdict::Missing;
    const Digest d = digest(stored, value);
    if (m_verified.count(d))
        return Verdict::Accepted;
    // The same credentials are being compared already (a browser asks for a
    // page and its pictures at once): wait for that verdict.
    if (const auto joined = m_checking.find(d); joined != m_checking.end()) {
        joined->second.waiters.push_back(std::move(done));
        return Verdict::Checking;
    }

    const std::string key = address.toStdString();
    auto it = m_failures.find(key);
    if (it != m_failures.end() && nowMs - it->second.since > kFailureWindowMs) {
        m_failures.erase(it);
        it = m_failures.end();
    }
    // Past the allowance nothing is tried: a guesser costs no password hash
    // and learns nothing until the window has passed. Guesses still being
    // compared count, so that a burst of them cannot slip past it.
    int tries = it != m_failures.end() ? it->second.count : 0;
    for (const auto& [digest, waiting] : m_checking)
        tries += waiting.address == key ? 1 : 0;
    if (tries >= kFailuresAllowed)
        return Verdict::Throttled;

    QByteArray password;
    bool wellFormed = false;
    if (value.size() > 6 && value.left(6).compare("Basic ", Qt::CaseInsensitive) == 0) {
        const auto decoded = QByteArray::fromBase64Encoding(value.mid(6).trimmed(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        const qsizetype colon = decoded.decoded.indexOf(':');
        if (decoded && colon >= 0) {
            password = decoded.decoded.mid(colon + 1);
            wellFormed = true;
        }
    }
    if (!wellFormed)
        return countFailure(key, nowMs);
    if (int(m_checking.size()) >= kChecksWaiting)
        return Verdict::Busy;

    Check& check = m_checking[d];
    check.address = key;
    check.stored = stored;
    check.started = nowMs;
    check.waiters.push_back(std::move(done));
    QObject* context = m_context.get();
    // The worker gets the only copy of the password and wipes it when done.
    m_pool.start([this, context, d, hash = stored.toLatin1(), password = std::move(password)]() mutable {
        const bool ok = crypto_pwhash_str_verify(hash.constData(), password.constData(),
                                                 static_cast<unsigned long long>(password.size()))
            == 0;
        sodium_memzero(password.data(), std::size_t(password.size()));
        QMetaObject::invokeMethod(context, [this, d, ok] { checked(d, ok); }, Qt::QueuedConnection);
    });
    return Verdict::Checking;
}

void WebAuth::checked(const Digest& d, bool ok)
{
    const auto found = m_checking.find(d);
    if (found == m_checking.end())
        return;
    Check check = std::move(found->second);
    m_checking.erase(found);
    Verdict verdict;
    if (check.stored != m_settings.value(QStringLiteral("WebPassword"))) {
        // The password changed while this one was compared: the comparison
        // says nothing about the new one, so ask again without counting.
        verdict = Verdict::Missing;
    } else if (ok) {
        if (m_verified.size() >= kVerifiedLimit)
            m_verified.clear();
        m_verified.insert(d);
        verdict = Verdict::Accepted;
    } else {
        verdict = countFailure(check.address, check.started);
    }
    // A waiter may ask again at once (and find the verdict kept above).
    for (Done& done : check.waiters)
        if (done)
            done(verdict);
}

WebAuth::Verdict WebAuth::countFailure(const std::string& key, qint64 nowMs)
{
    auto it = m_failures.find(key);
    if (it != m_failures.end() && nowMs - it->second.since > kFailureWindowMs) {
        m_failures.erase(it);
        it = m_failures.end();
    }
    if (it == m_failures.end()) {
        if (m_failures.size() >= kFailureRecords)
            expire(nowMs);
        if (m_failures.size() >= kFailureRecords)
            m_failures.clear();
        it = m_failures.emplace(key, Failures{0, nowMs}).first;
    }
    ++it->second.count;
    return it->second.count > kFailuresAllowed ? Verdict::Throttled : Verdict::Wrong;
}

void WebAuth::expire(qint64 nowMs)
{
    for (auto it = m_failures.begin(); it != m_failures.end();) {
        if (nowMs - it->second.since > kFailureWindowMs)
            it = m_failures.erase(it);
        else
            ++it;
    }
}

QByteArray WebAuth::unauthorized_answer()
{
    const QByteArray body = "<HTML><HEAD><TITLE>Korvane</TITLE></HEAD><BODY><p><center><b>This server asks for a "
                            "password.</b></center></BODY></HTML>";
    return "HTTP/1.0 401 Unauthorized\r\nServer: Web-Server/1.0\r\nStatus: 401 Unauthorized\r\n"
           "WWW-Authenticate: Basic realm=\"Korvane\", charset=\"UTF-8\"\r\nContent-Type: text/html\r\n"
           "Content-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QString WebAuth::hash_password(const QByteArray& password)
{
    if (sodium_init() < 0)
        return {};
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.constData(), static_cast<unsigned long long>(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        return {};
    return QString::fromLatin1(out);
}

int run_set_web_password(core::Settings& settings)
{
    std::string line;
    int ch;
    while ((ch = std::getchar()) != EOF && ch != '\n')
        line.push_back(char(ch));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty()) {
        if (!settings.remove(QStringLiteral("WebPassword"))) {
            std::fprintf(stderr, "korvane: cannot write %s\n", qPrintable(settings.path()));
            return 1;
        }
        std::printf("The web password is removed: the server asks for none.\n");
        return 0;
    }
    const QString hash = WebAuth::hash_password(QByteArray::fromStdString(line));
    sodium_memzero(line.data(), line.size());
    if (hash.isEmpty()) {
        std::fprintf(stderr, "korvane: the password could not be hashed (out of memory?)\n");
        return 1;
    }
    if (!settings.setValue(QStringLiteral("WebPassword"), hash)) {
        std::fprintf(stderr, "korvane: cannot write %s\n", qPrintable(settings.path()));
        return 1;
    }
    std::printf("The web password is set.\n");
    return 0;
}

} // namespace korvane::server

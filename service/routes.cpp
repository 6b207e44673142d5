/*
 * Routes each HTTP request by method and path to a handler that builds a Response and hands it to
 * the caller's Done callback. Most handlers answer at once on the event loop's thread. Password
 * checks for the tables path run on a two-thread pool and answer later through a call queued back
 * to this object, with counters limiting how many are outstanding. Registrations and uploads
 * record presence in the Store's memory, and a single-shot 250 ms timer flushes that batch,
 * restarting while anything is still pending. Pictures are served only after their path is
 * confined and resolved to a file under the data folder.
 */
#include "service/routes.h"

#include "service/exchanges.h"
#include "service/passwords.h"
#include "service/upload.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

namespace korvane::service {
namespace {

// Cap on password checks queued or running for all callers together; past it, tables answers 503.
constexpr int kMaxChecksInFlight = 32;
// One caller may not take the whole pool of password checks.
constexpr int kMaxChecksPerCaller = 4;
// Body limit for every request except a POST to the upload path.
constexpr qint64 kSmallBody = 16 * 1024;

qint64 now_seconds()
{
    // Whole seconds, the unit of lastSeen and onlineSeconds.
    return QDateTime::currentSecsSinceEpoch();
}

Response text(QByteArray body, int status = 200)
{
    // The content type stays the Response default, plain text.
    Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

Response html(QByteArray body, int status = 200)
{
    Response r;
    r.status = status;
    r.contentType = "text/html; charset=windows-1252";
    r.body = std::move(body);
    return r;
}

Response not_found()
{
    return html(message_page(QStringLiteral("Not found"), QStringLiteral("Sorry, document not found")), 404);
}

// A small decimal, as the picture sizes and ports are; -1 otherwise.
int small_number(const QByteArray& v, int max)
{
    // Five digits at most keeps n below 100000, so the int cannot overflow before the max test:
    // "801" gives 801, while "", "8a" and "70000" with max 65535 all give -1.
    if (v.isEmpty() || v.size() > 5)
        return -1;
    int n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n <= max ? n : -1;
}

bool host_shape_ok(const QByteArray& host)
{
    // Accepts a name of letters, digits, dots and hyphens, or a bracketed IPv6 literal, each with
    // an optional port of up to five digits; a Host with spaces, slashes or '@' fails and base_url
    // falls back to the listen address.
    static const QRegularExpression re(QStringLiteral(R"(^(?:[A-Za-z0-9.-]{1,253}|\[[0-9A-Fa-f:.]{2,45}\])(?::\d{1,5})?$)"));
    return !host.isEmpty() && re.match(QString::fromLatin1(host)).hasMatch();
}

// "/webcam/sites/cam.php3" with prefix "/webcam/sites/" gives "cam".
std::optional<QByteArray> php3_name(const QByteArray& path, const char* prefix)
{
    // The 5 is the length of ".php3": "/webcam/sites/cam.php3" is 22 bytes, the prefix 14, so
    // mid(14, 22 - 14 - 5) is "cam". The bare prefix followed by ".php3" yields an empty name and
    // is refused.
    if (!path.startsWith(prefix) || !path.endsWith(".php3"))
        return std::nullopt;
    const qsizetype start = qsizetype(qstrlen(prefix));
    const QByteArray name = path.mid(start, path.size() - start - 5);
    // A slash would reach a nested path rather than one member.
    if (name.isEmpty() || name.contains('/'))
        return std::nullopt;
    return name;
}

} // namespace

Routes::Routes(Store& store, ServiceConfig config, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_config(std::move(config))
{
    // Each check holds 64 MiB while it runs: two at a time at most.
    m_pool.setMaxThreadCount(2);
    // Single-shot, so a burst of registrations leads to one write 250 ms after the first, not one
    // per registration.
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(250);
    connect(&m_flushTimer, &QTimer::timeout, this, [this] {
        // On failure the Store keeps the batch pending, so has_pending restarts the timer and the
        // write is tried again a quarter second later.
        if (!m_store.flush())
            qWarning("korvane-directory: presence not written yet: %s", qPrintable(m_store.last_error()));
        if (m_store.has_pending())
            m_flushTimer.start();
    });
}

Routes::~Routes()
{
    // Waits for every pool task to end before the object goes; their queued answers test the
    // QPointer. The final flush writes presence still in memory.
    m_pool.waitForDone();
    m_store.flush();
}

void Routes::presence_noted()
{
    // An active timer is not restarted, so steady traffic cannot keep pushing the write further
    // away.
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

qint64 Routes::body_limit(const RequestHead& head)
{
    // Only uploads get the larger kMaxUploadBody.
    return head.method == "POST" && head.path == paths::kUpload ? kMaxUploadBody : kSmallBody;
}

QString Routes::base_url(const RequestHead& head) const
{
    // Order of choice: the configured public URL, then the request's Host when its shape passes,
    // then the listen address.
    if (!m_config.publicUrl.isEmpty())
        return m_config.publicUrl;
    if (host_shape_ok(head.host))
        return QStringLiteral("http://") + QString::fromLatin1(head.host);
    return QStringLiteral("http://") + m_config.listenAddress;
}

QString Routes::caller_ip(const RequestHead& head, const QHostAddress& peer) const
{
    // An IPv4-mapped IPv6 peer (::ffff:a.b.c.d) is turned back into plain IPv4, so both the
    // loopback test and the returned text use the dotted form.
    QHostAddress a = peer;
    bool mapped = false;
    const quint32 v4 = a.toIPv4Address(&mapped);
    if (mapped)
        a = QHostAddress(v4);
    if (m_config.trustProxy && a.isLoopback() && !head.forwardedFor.isEmpty()) {
        // The proxy appends the address it saw last.
        const QString last = QString::fromLatin1(head.forwardedFor.split(',').last().trimmed());
        return ipv4_shape_ok(last) ? last : QString();
    }
    // An IPv6 caller gets an empty string.
    return a.protocol() == QAbstractSocket::IPv4Protocol ? a.toString() : QString();
}

void Routes::handle(const RequestHead& head, const QByteArray& body, const QHostAddress& peer, Done done)
{
    const bool isGet = head.method == "GET" || head.method == "HEAD";
    if (m_config.answerDelayMs > 0) {
        // Wrapping done here delays every answer, including a later login answer, since tables
        // receives this wrapped callback. The Response is copied into the timer's lambda.
        done = [this, inner = std::move(done)](Response r) {
            QTimer::singleShot(m_config.answerDelayMs, this, [inner, r] { inner(r); });
        };
    }
    // HEAD is answered as GET; the connection leaves the body out.
    auto finish = [&](Response r) { done(std::move(r)); };
    const QByteArray& path = head.path;

    // The upload path is matched before the method test, so a wrong method gets the upload's own
    // "erreur:" form.
    if (path == paths::kUpload) {
        if (head.method != "POST")
            return finish(text("erreur:POST only:", 405));
        return finish(upload(body));
    }
    if (!isGet)
        return finish(text("Method not allowed\r\n", 405));

    if (path == paths::kStations) {
        const auto list = m_store.stations();
        // A failed read of the store gives an empty 503 rather than an empty list.
        return finish(list ? text(station_list(*list)) : text("", 503));
    }
    if (path == paths::kWebcams) {
        const auto users = m_store.users();
        if (!users)
            return finish(text("", 503));
        const QString base = base_url(head);
        // The list gets the bases of member pages and state pages, plus the time and
        // onlineSeconds, to build each entry and decide which webcams are on.
        return finish(text(webcam_list(base + QString::fromLatin1(paths::kSitesPrefix),
                                       base + QString::fromLatin1(paths::kStatePrefix), *users, now_seconds(),
                                       m_config.onlineSeconds)));
    }
    if (auto name = php3_name(path, paths::kStatePrefix))
        return finish(webcam_state(*name, base_url(head)));
    if (auto name = php3_name(path, paths::kSitesPrefix))
        return finish(member_page(*name, base_url(head)));

    const bool knownQueryPath = path == paths::kRegister || path == paths::kRegisterAnonymous
                                || path == paths::kTables || path == paths::kLive;
    if (knownQueryPath) {
        const auto q = parse_query(head.query);
        // The anonymous registration ignores the query and records nothing; it only tells the
        // caller its address.
        if (path == paths::kRegisterAnonymous)
            return finish(register_address({}, caller_ip(head, peer), false));
        if (path == paths::kRegister)
            return finish(q ? register_address(*q, caller_ip(head, peer), true) : text(kRegistrationRefused));
        if (path == paths::kLive)
            return finish(q ? live(*q) : html(message_page(QStringLiteral("Live webcam"), QStringLiteral("Bad address")), 400));
        if (!q)
            return finish(text(kNothingFound));
        // tables sets async when it has taken over answering through done; finishing here as well
        // would answer twice.
        bool async = false;
        const QString caller = caller_ip(head, peer);
        // When caller_ip is empty (IPv6 or a bad forwarded value), the peer's own text is the key
        // for the per-caller limit.
        Response r = tables(*q, caller.isEmpty() ? peer.toString() : caller, done, &async);
        if (!async)
            finish(std::move(r));
        return;
    }
    if (path == "/" || path == "/index.html")
        return finish(html(message_page(QStringLiteral("Korvane directory"), QStringLiteral("The Korvane directory service."))));
    const QByteArray lower = path.toLower();
    // The extension test ignores case; any other path is not found.
    if (lower.endsWith(".jpg") || lower.endsWith(".jpeg"))
        return finish(picture(path));
    finish(not_found());
}

Response Routes::register_address(const QHash<QByteArray, QByteArray>& q, const QString& callerIp, bool withLogin)
{
    // A configured answer replaces the computed one for every registration.
    const QByteArray answer = m_config.registrationAnswer.value_or(registration_answer(callerIp));
    if (!withLogin)
        return text(answer);
    const QString login = QString::fromLatin1(q.value("username"));
    // An absent W or H counts as 0; one present but not a decimal up to 10000 becomes -1 and
    // refuses the registration.
    const int width = q.contains("W") ? small_number(q.value("W"), 10000) : 0;
    const int height = q.contains("H") ? small_number(q.value("H"), 10000) : 0;
    if (!login_shape_ok(login) || width < 0 || height < 0)
        return text(kRegistrationRefused);
    // Written with the next batch; an unknown login changes nothing, and the
    // caller still learns its address.
    Presence p;
    p.ip = callerIp;
    p.width = width;
    p.height = height;
    // hasAddress makes flush write ip, width and height as well as the time.
    p.hasAddress = true;
    // Only a running webcam counts as seen: a program without a picture
    // registers with 0 x 0.
    p.seen = width > 0 && height > 0 ? now_seconds() : 0;
    // Kept in memory only; presence_noted arms the timer that writes it.
    m_store.note_presence(login, p);
    presence_noted();
    return text(answer);
}

Response Routes::tables(const QHash<QByteArray, QByteArray>& q, const QString& caller, Done& done, bool* async)
{
    *async = false;
    const QByteArray what = q.value("voirquoi");
    const QString login = QString::fromLatin1(q.value("LOGIN"));
    if (q.value("table") != "utilisateurs" || !login_shape_ok(login))
        return text(kNothingFound);
    // The EMAIL query needs no password and is answered at once.
    if (what == "EMAIL") {
        const auto u = m_store.find_user(login);
        return text(u ? email_answer(u->email) : QByteArray(kNothingFound));
    }
    if (what != "LOGIN" || !q.contains("password"))
        return text(kNothingFound);
    const QByteArray password = q.value("password");
    if (!password_shape_ok(password))
        return text(kNothingFound);
    // Both limits are tested before any work; either refuses with the nothing-found body and
    // status 503.
    if (m_checksInFlight >= kMaxChecksInFlight || m_checksByCaller.value(caller) >= kMaxChecksPerCaller) {
        qWarning("korvane-directory: refused %s: too many login checks at once", qPrintable(caller));
        return text(kNothingFound, 503);
    }
    const auto u = m_store.find_user(login);
    // An unknown login is checked against a decoy so that it takes as long
    // to refuse as a wrong password.
    const QByteArray hash = u ? u->pwhash : decoy_hash();
    const QString shownLogin = u ? u->login : QString();
    // Raised here and lowered in the queued callback, so the counters change only on the event
    // loop's thread.
    ++m_checksInFlight;
    ++m_checksByCaller[caller];
    *async = true;
    QPointer<Routes> self(this);
    m_pool.start([self, hash, password, shownLogin, known = bool(u), caller, done] {
        // The hash is verified before known is tested, so an unknown login spends the same hashing
        // time on the decoy and still fails.
        const bool ok = verify_password(hash, password) && known;
        // Queued to this object's thread; if Routes is gone by then, the lambda returns at the
        // QPointer test.
        QMetaObject::invokeMethod(
            self.data(),
            [self, ok, shownLogin, caller, done] {
                if (!self)
                    return;
                --self->m_checksInFlight;
                // The entry is removed at zero so the hash holds only callers with checks
                // outstanding.
                if (--self->m_checksByCaller[caller] <= 0)
                    self->m_checksByCaller.remove(caller);
                done(text(ok ? login_answer(shownLogin) : QByteArray(kNothingFound)));
            },
            Qt::QueuedConnection);
    });
    // Ignored: async is true, so handle does not send it.
    return {};
}

Response Routes::webcam_state(const QByteArray& name, const QString& base)
{
    QString login = QString::fromLatin1(name);
    // kOnMarker is removed from the name before the login's shape is checked.
    login.remove(QString::fromUtf16(kOnMarker));
    if (!login_shape_ok(login))
        return not_found();
    const auto u = m_store.find_user(login);
    if (!u)
        return html(message_page(QStringLiteral("Unknown webcam"), QStringLiteral("No such webcam.")), 404);
    const bool on = webcam_on(*u, now_seconds(), m_config.onlineSeconds);
    // Links to the member page built from the stored login's own case, not the case of the
    // request.
    return html(state_page(u->login, on, base + QString::fromLatin1(paths::kSitesPrefix) + u->login + QStringLiteral(".php3")));
}

Response Routes::member_page(const QByteArray& name, const QString& base)
{
    const QString login = QString::fromLatin1(name);
    if (!login_shape_ok(login))
        return not_found();
    const auto u = m_store.find_user(login);
    if (!u)
        return html(message_page(QStringLiteral("Unknown webcam"), QStringLiteral("No such webcam.")), 404);
    QString picture;
    // The picture is linked only while its file still exists under the data folder.
    if (!u->lastUpload.isEmpty() && QFileInfo(m_config.dataDir + u'/' + u->lastUpload).isFile())
        picture = base + u'/' + u->lastUpload;
    return html(public_page(*u, picture, webcam_on(*u, now_seconds(), m_config.onlineSeconds)));
}

Response Routes::live(const QHash<QByteArray, QByteArray>& q)
{
    const QString ip = QString::fromLatin1(q.value("ip"));
    const int width = q.contains("W") ? small_number(q.value("W"), 10000) : 0;
    const int height = q.contains("H") ? small_number(q.value("H"), 10000) : 0;
    // The port defaults to 801 when absent; 0 is refused by port <= 0 and anything over 65535 by
    // small_number's -1.
    const int port = q.contains("port") ? small_number(q.value("port"), 65535) : 801;
    if (!ipv4_shape_ok(ip) || width < 0 || height < 0 || port <= 0)
        return html(message_page(QStringLiteral("Live webcam"), QStringLiteral("Bad address")), 400);
    return html(live_page(ip, width, height, port));
}

Response Routes::upload(const QByteArray& body)
{
    // Refusals are answered with status 200 and the form "erreur:<text>:".
    auto refuse = [](UploadRefusal why) { return text(QByteArray("erreur:") + refusal_text(why) + ":"); };
    UploadRefusal why = UploadRefusal::None;
    const auto form = parse_upload_form(body, &why);
    if (!form)
        return refuse(why);
    const auto parts = confined_parts(form->remotePath, form->remoteFileName, &why);
    if (!parts)
        return refuse(why);
    // The login is taken from the last confined part, the file name.
    const QString login = login_of_file(parts->back());
    if (!login_shape_ok(login))
        return refuse(UploadRefusal::BadName);
    const auto user = m_store.find_user(login);
    if (!user)
        return refuse(UploadRefusal::UnknownLogin);
    // A negative count means the picture was not written.
    const qint64 written = store_picture(m_config.dataDir, *parts, form->content);
    if (written < 0) {
        qWarning("korvane-directory: upload of %s not written", qPrintable(parts->join(u'/')));
        return refuse(UploadRefusal::WriteFailed);
    }
    const QString relative = parts->join(u'/');
    QString previous;
    // The database is updated only after the file is written; when the update fails, the earlier
    // file is left in place.
    if (m_store.note_upload(user->login, relative, now_seconds(), &previous) != Store::Outcome::Done)
        return refuse(UploadRefusal::WriteFailed);
    presence_noted();
    // One picture a member on disk: a new name replaces the former file.
    if (!previous.isEmpty() && previous != relative)
        remove_picture(m_config.dataDir, previous);
    const QByteArray n = QByteArray::number(form->content.size());
    // The answer reports the bytes received and the bytes written.
    return text("fichier cree:" + n + ":" + QByteArray::number(written));
}

Response Routes::picture(const QByteArray& path)
{
    const auto decoded = percent_decode(path, false);
    if (!decoded)
        return not_found();
    QStringList parts;
    // Empty segments, from the leading slash or from "//", are skipped.
    for (const QByteArray& raw : decoded->split('/')) {
        if (raw.isEmpty())
            continue;
        parts << QString::fromLatin1(raw);
    }
    UploadRefusal why;
    if (parts.isEmpty())
        return not_found();
    const QString fileName = parts.takeLast();
    // The same confinement as uploads is applied to the served path.
    const auto checked = confined_parts(parts.join(u'/').toLatin1(), fileName.toLatin1(), &why);
    if (!checked)
        return not_found();
    // canonicalFilePath resolves links and "..", and is empty for a missing path. Comparing with
    // root plus '/' keeps "/srv/database/x.jpg" out when root is "/srv/data".
    const QString root = QFileInfo(m_config.dataDir).canonicalFilePath();
    const QFileInfo info(root + u'/' + checked->join(u'/'));
    const QString real = info.canonicalFilePath();
    if (root.isEmpty() || real.isEmpty() || !real.startsWith(root + u'/') || !info.isFile())
        return not_found();
    QFile f(real);
    // Files larger than kMaxPicture are answered as not found.
    if (f.size() > kMaxPicture || !f.open(QIODevice::ReadOnly))
        return not_found();
    Response r;
    r.contentType = "image/jpeg";
    r.body = f.readAll();
    // no-cache makes a client fetch the latest picture each time.
    r.extraHeaders = "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\n";
    return r;
}

} // namespace korvane::service

#pragma once

#include "service/http_request.h"
#include "service/query.h"
#include "service/store.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <optional>

namespace korvane::service {

struct ServiceConfig {
    QString dataDir;           // uploads are kept under it
    qint64 onlineSeconds = 300; // a webcam seen within this is on
    QString publicUrl;         // base of the addresses in lists and pages; from Host when empty
    QString listenAddress;     // host:port, the base when neither is known
    bool trustProxy = false;   // take the caller's address from X-Forwarded-For when the peer is loopback
    // Aids for testing programs against the service: every registration
    // answered with this text as it is, every answer held back this long.
    std::optional<QByteArray> registrationAnswer;
    int answerDelayMs = 0;
};

struct Response {
    int status = 200;
    QByteArray contentType = "text/plain; charset=windows-1252";
    QByteArray body;
    QByteArray extraHeaders; // whole lines, CRLF included
    bool close = false;
};

// Paths of the exchanges.
namespace paths {
inline constexpr char kRegister[] = "/webcam/adr_ip.php3";
inline constexpr char kRegisterAnonymous[] = "/webcam/mon_adr_ip.php3";
inline constexpr char kTables[] = "/admin-mysql/lire-tables-bases.php3";
inline constexpr char kStations[] = "/asx/asx.php3";
inline constexpr char kWebcams[] = "/webcam/liste-sites.php3";
inline constexpr char kStatePrefix[] = "/webcam/etat/";
inline constexpr char kSitesPrefix[] = "/webcam/sites/";
inline constexpr char kLive[] = "/webcam/javacam.php3";
inline constexpr char kUpload[] = "/CDROM/webcams/upload_POST_simple.asp";
} // namespace paths

// Answers every exchange of the directory. All on the event loop's thread
// except the password checks, which run on a small pool so that a login check
// (a tenth of a second of hashing) never stalls the other callers.
class Routes : public QObject {
    Q_OBJECT
public:
    Routes(Store& store, ServiceConfig config, QObject* parent = nullptr);
    ~Routes() override;

    using Done = std::function<void(Response)>;
    void handle(const RequestHead& head, const QByteArray& body, const QHostAddress& peer, Done done);
    // The body a request to `path` may carry.
    static qint64 body_limit(const RequestHead& head);

    void flush() { m_store.flush(); }
    void set_listen_address(const QString& hostPort) { m_config.listenAddress = hostPort; }

private:
    Response register_address(const QHash<QByteArray, QByteArray>& q, const QString& callerIp, bool withLogin);
    void check_login(const QHash<QByteArray, QByteArray>& q, Done done);
    Response tables(const QHash<QByteArray, QByteArray>& q, const QString& caller, Done& done, bool* async);
    Response webcam_state(const QByteArray& name, const QString& base);
    Response member_page(const QByteArray& name, const QString& base);
    Response live(const QHash<QByteArray, QByteArray>& q);
    Response upload(const QByteArray& body);
    Response picture(const QByteArray& path);
    QString base_url(const RequestHead& head) const;
    QString caller_ip(const RequestHead& head, const QHostAddress& peer) const;
    void presence_noted();

    Store& m_store;
    ServiceConfig m_config;
    QThreadPool m_pool;
    int m_checksInFlight = 0;
    QHash<QString, int> m_checksByCaller;
    QTimer m_flushTimer;
};

} // namespace korvane::service

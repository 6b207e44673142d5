#pragma once

#include "service/routes.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace korvane::service {

struct ServerLimits {
    int maxConnections = 1000;
    int requestSeconds = 30;   // from a request's first byte to its last
    int uploadSeconds = 120;   // the same for an upload of up to 2 MB of text
    int idleSeconds = 15;      // between requests on a kept connection
    int lingerMs = 2000;       // reading what a refused caller still sends before closing
};

class HttpConnection;

// The HTTP/1.1 front: accepts connections, frames requests, hands them to
// `Routes` and writes the answers, keeping connections alive when asked.
class HttpServer : public QObject {
    Q_OBJECT
public:
    HttpServer(Routes& routes, ServerLimits limits, QObject* parent = nullptr);
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return m_server.serverPort(); }
    QString error() const { return m_server.errorString(); }
    const ServerLimits& limits() const { return m_limits; }
    Routes& routes() { return m_routes; }
    qint64 now_ms() const { return m_clock.elapsed(); }

private:
    void accept();
    void sweep();

    Routes& m_routes;
    ServerLimits m_limits;
    QTcpServer m_server;
    QTimer m_sweep;
    QElapsedTimer m_clock;
    QList<QPointer<HttpConnection>> m_connections;
};

// One client connection: moves bytes, one request at a time.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket* socket, HttpServer& server);
    // Closes the connection once its deadline passed.
    void check_deadline(qint64 now);

private:
    void read();
    void process();
    void respond(Response r);
    void refuse(int status, QByteArray body);
    void written();
    void start_closing();

    QTcpSocket* m_socket;
    HttpServer& m_server;
    QHostAddress m_peer;
    QByteArray m_buffer;
    RequestHead m_head;
    bool m_haveHead = false;
    bool m_busy = false;     // an answer is being prepared
    bool m_closing = false;  // no more requests: the answer, then close
    bool m_lingering = false;
    bool m_headOnly = false;
    bool m_keepAlive = true;
    bool m_waitingFirstByte = true; // between requests
    qint64 m_deadline = 0;
};

} // namespace korvane::service

#include "service/http_server.h"

#include <sys/socket.h>

namespace korvane::service {
namespace {

const char* reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

} // namespace

HttpServer::HttpServer(Routes& routes, ServerLimits limits, QObject* parent)
    : QObject(parent)
    , m_routes(routes)
    , m_limits(limits)
{
    m_clock.start();
    m_server.setMaxPendingConnections(128);
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::accept);
    m_sweep.setInterval(500);
    connect(&m_sweep, &QTimer::timeout, this, &HttpServer::sweep);
}

bool HttpServer::listen(const QHostAddress& address, quint16 port)
{
    if (!m_server.listen(address, port))
        return false;
    m_sweep.start();
    return true;
}

void HttpServer::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        m_connections.removeAll(nullptr);
        if (m_connections.size() >= m_limits.maxConnections) {
            qWarning("korvane-directory: refused %s: too many connections",
                     qPrintable(socket->peerAddress().toString()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_connections.append(new HttpConnection(socket, *this));
    }
}

void HttpServer::sweep()
{
    const qint64 now = now_ms();
    m_connections.removeAll(nullptr);
    const auto list = m_connections;
    for (const QPointer<HttpConnection>& c : list) {
        if (c)
            c->check_deadline(now);
    }
}

HttpConnection::HttpConnection(QTcpSocket* socket, HttpServer& server)
    : QObject(&server)
    , m_socket(socket)
    , m_server(server)
    , m_peer(socket->peerAddress())
{
    socket->setParent(this);
    // Qt would otherwise buffer whatever a caller sends, however much.
    socket->setReadBufferSize(256 * 1024);
    m_deadline = server.now_ms() + server.limits().idleSeconds * 1000;
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::read);
    connect(socket, &QTcpSocket::bytesWritten, this, &HttpConnection::written);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError || !m_busy)
            deleteLater();
    });
    if (socket->bytesAvailable() > 0)
        read();
}

void HttpConnection::check_deadline(qint64 now)
{
    if (now < m_deadline)
        return;
    if (m_lingering || m_closing) {
        m_socket->abort();
        deleteLater();
        return;
    }
    if (m_busy)
        return; // the answer is on its way; the check has its own bound
    if (m_waitingFirstByte && m_buffer.isEmpty()) {
        m_socket->abort(); // an idle connection
        deleteLater();
        return;
    }
    qWarning("korvane-directory: refused %s: request not complete in time", qPrintable(m_peer.toString()));
    refuse(408, "Request not complete in time\r\n");
}

void HttpConnection::read()
{
    if (m_lingering || m_closing) {
        m_socket->readAll(); // what a refused caller still sends goes nowhere
        return;
    }
    const qint64 limit = m_haveHead ? m_head.headSize + Routes::body_limit(m_head) : kMaxHeadSize;
    // Never hold more than one request and a small allowance for a pipelined next one.
    const qint64 room = limit + kMaxHeadSize - m_buffer.size();
    if (room > 0)
        m_buffer += m_socket->read(room);
    if (m_waitingFirstByte && !m_buffer.isEmpty()) {
        // A request's first byte starts its clock.
        m_waitingFirstByte = false;
        m_deadline = m_server.now_ms() + m_server.limits().requestSeconds * 1000;
    }
    process();
}

void HttpConnection::process()
{
    while (!m_busy && !m_closing) {
        if (!m_haveHead) {
            // Blank lines between requests are tolerated (RFC 9112 section 2.2).
            qsizetype skip = 0;
            while (skip < m_buffer.size() && (m_buffer[skip] == '\r' || m_buffer[skip] == '\n'))
                ++skip;
            if (skip > 0)
                m_buffer.remove(0, skip);
            if (m_buffer.isEmpty())
                return;
            HeadResult r = parse_head(m_buffer);
            switch (r.status) {
            case HeadStatus::Incomplete:
                return;
            case HeadStatus::Bad:
                qWarning("korvane-directory: refused %s: malformed request", qPrintable(m_peer.toString()));
                return refuse(400, "Bad request\r\n");
            case HeadStatus::TooLarge:
                qWarning("korvane-directory: refused %s: request head too large", qPrintable(m_peer.toString()));
                return refuse(431, "Request head too large\r\n");
            case HeadStatus::NotImplemented:
                return refuse(501, "Transfer codings are not accepted\r\n");
            case HeadStatus::Complete:
                break;
            }
            m_head = std::move(r.head);
            m_haveHead = true;
            if (m_head.contentLength > Routes::body_limit(m_head)) {
                qWarning("korvane-directory: refused %s: body of %lld bytes too large", qPrintable(m_peer.toString()),
                         m_head.contentLength);
                return refuse(413, m_head.path == paths::kUpload ? "erreur:file too large:" : "Request too large\r\n");
            }
            if (m_head.method == "POST" && m_head.path == paths::kUpload)
                m_deadline = m_server.now_ms() + m_server.limits().uploadSeconds * 1000;
        }
        const qint64 total = m_head.headSize + m_head.contentLength;
        if (m_buffer.size() < total) {
            // Take more from the socket now that the limit is known.
            const qint64 more = m_socket->read(total - m_buffer.size()).size();
            if (more == 0)
                return;
            continue;
        }
        QByteArray body = m_buffer.mid(m_head.headSize, m_head.contentLength);
        m_buffer.remove(0, total);
        m_haveHead = false;
        m_busy = true;
        m_keepAlive = m_head.keepAlive;
        m_headOnly = m_head.method == "HEAD";
        QPointer<HttpConnection> self(this);
        m_server.routes().handle(m_head, body, m_peer, [self](Response r) {
            if (self)
                self->respond(std::move(r));
        });
    }
}

void HttpConnection::respond(Response r)
{
    if (r.close)
        m_keepAlive = false;
    QByteArray out;
    out.reserve(160 + r.extraHeaders.size() + r.body.size());
    out += "HTTP/1.1 ";
    out += QByteArray::number(r.status);
    out += ' ';
    out += reason(r.status);
    out += "\r\nContent-Type: ";
    out += r.contentType;
    out += "\r\nContent-Length: ";
    out += QByteArray::number(r.body.size());
    out += "\r\nCache-Control: no-store\r\n";
    out += r.extraHeaders;
    out += m_keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!m_headOnly)
        out += r.body;
    m_socket->write(out);
    m_busy = false;
    m_head = RequestHead();
    if (!m_keepAlive) {
        start_closing();
        return;
    }
    m_waitingFirstByte = true;
    m_deadline = m_server.now_ms() + m_server.limits().idleSeconds * 1000;
    // A request that came in meanwhile (pipelined or read while busy).
    if (m_socket->bytesAvailable() > 0)
        read();
    else
        process();
}

void HttpConnection::refuse(int status, QByteArray body)
{
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.close = true;
    m_headOnly = false;
    m_busy = true;
    respond(std::move(r));
}

void HttpConnection::start_closing()
{
    m_closing = true;
    m_deadline = m_server.now_ms() + m_server.limits().lingerMs;
    written();
}

void HttpConnection::written()
{
    if (!m_closing || m_lingering || m_socket->bytesToWrite() > 0)
        return;
    // All of the answer is out: stop sending, but read what the caller still
    // sends for a moment, so that closing with unread bytes does not reset
    // the connection and lose the answer on the way (RFC 9112 section 9.6).
    m_lingering = true;
    m_socket->flush();
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    m_socket->readAll();
}

} // namespace korvane::service

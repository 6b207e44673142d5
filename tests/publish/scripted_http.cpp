/*
 * Serves scripted HTTP answers on a free local port for the tests. Each connection gathers bytes
 * until the headers and any Content-Length body have arrived, records the request, and asks
 * `answer` for a reply, using "ok" when none is set. A reply goes out as an HTTP/1.0 200 after
 * `delayMs` and the connection is then closed, while a nullopt reply leaves it open and silent.
 * wait_until pumps the event loop, without which none of these callbacks run.
 */
#include "scripted_http.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

ScriptedHttp::ScriptedHttp(QObject* parent) : QObject(parent)
{
    // Port 0 lets the system choose a free port, read back through port().
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttp::onConnection);
}

void ScriptedHttp::onConnection()
{
    while (QTcpSocket* s = m_server.nextPendingConnection()) {
        // Shared so that bytes split over several readyRead signals collect in one buffer for this
        // socket.
        auto buffer = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
            *buffer += s->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Request r;
            r.head = buffer->left(end);
            const QList<QByteArray> words = r.head.left(r.head.indexOf("\r\n")).split(' ');
            r.method = words.value(0);
            r.target = words.value(1);
            qsizetype length = 0;
            // Header names are matched in any case; mid(15) skips "content-length:", and trimming
            // drops the "\r" left by splitting on "\n".
            for (const QByteArray& line : r.head.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            // Returns until the whole body has arrived; a request without Content-Length completes
            // with its headers.
            if (buffer->size() < end + 4 + length)
                return;
            r.body = buffer->mid(end + 4, length);
            // Clearing lets a later request on the same connection start fresh.
            buffer->clear();
            m_requests << r;
            const std::optional<QByteArray> body = answer ? answer(r) : QByteArray("ok");
            if (!body)
                return;
            // The socket can disconnect and delete itself before the delayed reply fires; the
            // guard turns that case into no reply.
            QPointer<QTcpSocket> guard(s);
            QTimer::singleShot(delayMs, this, [guard, body] {
                if (!guard)
                    return;
                guard->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                             + QByteArray::number(body->size()) + "\r\n\r\n" + *body);
                guard->disconnectFromHost();
            });
        });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
}

bool wait_until(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        // Events are handled for up to 20 ms per pass, with a short sleep between passes.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    // Checked once more so a condition that turns true as the deadline passes still counts.
    return done();
}

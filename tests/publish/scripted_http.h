#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <functional>

// A small HTTP peer on 127.0.0.1 for the exchanges whose answers a real
// service cannot be made to give (odd lengths, silence, delays): it records
// every request and answers each with what `answer` returns, after
// `delayMs`; an answer of nullopt keeps the connection open without a word.
class ScriptedHttp : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target;
        QByteArray head; // request line and headers
        QByteArray body;
    };
    explicit ScriptedHttp(QObject* parent = nullptr);

    int port() const { return m_server.serverPort(); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    const QList<Request>& requests() const { return m_requests; }

    std::function<std::optional<QByteArray>(const Request&)> answer;
    int delayMs = 0;

private:
    void onConnection();
    QTcpServer m_server;
    QList<Request> m_requests;
};

// Runs the event loop until `done` is true or `ms` passes; returns done().
bool wait_until(const std::function<bool()>& done, int ms = 10000);

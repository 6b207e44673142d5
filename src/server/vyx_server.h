#pragma once

#include "core/settings.h"
#include "server/responder.h"
#include "server/served_tree.h"
#include "server/server_hooks.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <unordered_map>

class QSocketNotifier;

namespace korvane::server {

// The embedded HTTP/1.0 server: listens on the first free port of a range,
// reads each connection's request whole, answers it in one block and closes
// the connection. Everything runs on the event-loop thread; the sockets are
// non-blocking and watched through one epoll set, so a thousand connections
// cost one notifier.
class Vyx_Server : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString home;
        quint16 firstPort = 801;
        int portCount = 19;
        QHostAddress address = QHostAddress::AnyIPv4;
        // A connection that has not completed a request by then is closed.
        int idleLimitMs = 30000;
        // A response the peer stops reading for that long is abandoned.
        int stallLimitMs = 60000;
    };

    Vyx_Server(core::Settings& settings, ServerHooks hooks, Options options, QObject* parent = nullptr);
    ~Vyx_Server() override;

    // Start/stop toggle. Starting tries the ports of the range in order and
    // listens on the first that works; returns whether it now listens.
    bool btn_server_Click();
    bool isListening() const { return m_listenFd >= 0; }
    // The port listened on, or the last one tried.
    quint16 PortServeur() const { return m_port; }
    QString lastError() const { return m_lastError; }

    QString LocalIp() const;
    QString LocalName() const;

    // True when this start created the served tree (a first run).
    bool createdTree() const { return m_createdTree; }
    const ServedTree& tree() const { return m_tree; }
    Responder& responder() { return m_responder; }

    int openConnections() const { return static_cast<int>(m_conns.size()); }
    // Number of pending sends counted on a connection (0 when unknown).
    int LireNbTache(int index) const;
    // The connection log, as the server's face shows it (kept to its last
    // 64 KiB).
    const QString& txtOutput() const { return m_log; }

signals:
    // Text appended to the connection log (starts with CR LF).
    void logAppended(const QString& text);
    void logCleared();

private:
    struct Conn;

    bool listenOn(quint16 port);
    void stopListening();
    void onEvents();
    void acceptAll();
    void onReadable(Conn& c);
    void handleRequest(Conn& c, std::size_t size);
    void Emettre(Conn& c, Reply reply);
    // Writes what the socket takes; finishes the task once all is sent.
    void flush(Conn& c);
    void TacheTerminee(Conn& c);
    void watchdog();
    void appendLog(const QString& text);
    void clearLog();
    QString now() const;
    void setWriteInterest(Conn& c, bool on);

    core::Settings& m_settings;
    Options m_options;
    ServedTree m_tree;
    Responder m_responder;
    bool m_createdTree = false;

    int m_epollFd = -1;
    int m_listenFd = -1;
    int m_spareFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    quint16 m_port = 0;
    QString m_lastError;
    int m_nbConnexions = 0;
    QString m_lastHost;
    std::unordered_map<int, std::unique_ptr<Conn>> m_conns;
    QTimer m_watchdog;
    QString m_log;
    mutable qint64 m_clockSecond = -1;
    mutable QString m_clockText;
};

} // namespace korvane::server

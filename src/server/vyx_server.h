#pragma once

#include "core/settings.h"
#include "server/connection.h"
#include "server/file_answers.h"
#include "server/responder.h"
#include "server/served_tree.h"
#include "server/server_hooks.h"
#include "server/stream_hub.h"
#include "server/web_auth.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

class QSocketNotifier;

namespace korvane::server {

// The embedded HTTP/1.0 server: listens on the first free port of a range,
// reads each connection's request whole, answers it in one block and closes
// the connection. Everything runs on the event-loop thread; the sockets are
// non-blocking and watched through one epoll set, so a thousand connections
// cost one notifier. Each connection's state is a `Connection`; this class
// moves the bytes and keeps the limits.
class Vyx_Server : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString home;
        // The folder served; empty means the home folder's "YourWebSite".
        QString root;
        quint16 firstPort = 801;
        int portCount = 19;
        // Tried the same way when every port of the first range was refused
        // for lack of permission (ports below 1024 need privileges); 0: none.
        quint16 unprivilegedFirstPort = 8001;
        // All interfaces unless the setting "ListenAddress" names one.
        QHostAddress address = QHostAddress::AnyIPv4;
        // A connection that has not completed a request by then is closed.
        int idleLimitMs = 30000;
        // A response the peer stops reading for that long is abandoned.
        int stallLimitMs = 60000;
        // A generated page that has not come by then is not waited for.
        int pageLimitMs = 30000;
        // Open connections at most; past it the oldest connection that has
        // not completed a request is dropped first. A newcomer that has sent
        // nothing yet may stay past it for a second, up to twice the cap: its
        // request is most likely on its way. 0: the setting
        // "MaxConnections", else 512.
        int maxConnections = 0;
        // Frames a second at most on the live stream; 0: the setting
        // "StreamMaxFps", else 30.
        int streamMaxFps = 0;
    };

    Vyx_Server(core::Settings& settings, ServerHooks hooks, Options options, QObject* parent = nullptr);
    ~Vyx_Server() override;

    // Start/stop toggle (the face's Run/Stop button). Starting tries the
    // ports of the range in order and listens on the first that works;
    // returns whether it now listens.
    bool btn_server_Click();
    bool isListening() const { return m_listenFd >= 0; }
    // The port listened on, or the last one tried ("server port").
    quint16 PortServeur() const { return m_port; }
    QString lastError() const { return m_lastError; }

    QString LocalIp() const;
    QString LocalName() const;

    // True when this start created the served tree (a first run).
    bool createdTree() const { return m_createdTree; }
    const ServedTree& tree() const { return m_tree; }
    Responder& responder() { return m_responder; }
    // Answers kept by request line (for tests).
    std::size_t keptAnswers() const { return m_fileAnswers.size(); }
    // Answered connections waiting half-closed for their peer (for tests).
    std::size_t halfClosed() const { return m_closing.size(); }

    // Viewers of the live stream now, and frames encoded for them so far.
    int streamViewers() const { return int(m_viewers.size()); }
    std::uint64_t streamFramesEncoded() const { return m_stream.encoded(); }

    int openConnections() const { return static_cast<int>(m_conns.size()); }
    int maxConnections() const { return m_maxConnections; }
    // Reads the number of pending sends counted on a connection ("read the
    // task count"; 0 when unknown).
    int LireNbTache(int index) const;
    // The connection log, as the server's face shows it (kept to its last
    // 64 KiB).
    const QString& txtOutput() const { return m_log; }

signals:
    // Text appended to the connection log (starts with CR LF).
    void logAppended(const QString& text);
    void logCleared();

private:
    bool listenOn(quint16 port);
    bool listenOnRange(int first, int count, bool* allDenied);
    void stopListening();
    void onEvents();
    // Accepts up to `limit` waiting connections; the rest wait for the next
    // turn, after the connections already open have been looked at.
    void acceptSome(int limit);
    // Makes room when accept() ran out of descriptors; false when nothing
    // more can be accepted now.
    bool outOfDescriptors();
    void pauseAccepting();
    void resumeAccepting();
    void adopt(int fd, const QString& peer);
    // Drops connections without a complete request, oldest first, until at
    // most `cap` are open or only newcomers that sent nothing yet are left;
    // `sender`, a newcomer that began to send, goes then if still past it.
    void trimToCap(int cap, Connection* sender = nullptr);
    // Closes a connection that never got as far as a request, without a log
    // line.
    void forget(Connection& c);
    void onReadable(Connection& c);
    void handleRequest(Connection& c);
    // Answers the request `text` (the whole request, as read). `line` is
    // its request line when a plain file answer may be kept for it (see
    // repeatable_line).
    void answerRequest(Connection& c, const QString& text, std::optional<std::string_view> line = std::nullopt);
    // Writes the log line of the request being answered, once.
    void logOpened(Connection& c);
    // Appends that line to `text` instead, if it is still to be written.
    void appendOpened(QString& text, Connection& c);
    // The verdict on a password that was checked off the event thread: the
    // request is answered, or refused, if its connection still waits.
    void passwordChecked(int fd, std::uint64_t id, const QString& text, WebAuth::Verdict verdict);
    // A page that came after its request: sent if its connection is still
    // the one that asked.
    // Starts the live stream on a connection whose header block is queued.
    void startStream(Connection& c);
    void streamTick();
    // True when the request may be answered; otherwise the refusal is
    // queued, or the connection waits for its password to be checked.
    // `live`: the live image, the stream, a POST or the upload program.
    bool authorised(Connection& c, const QString& text, bool live);
    // Answers a request refused for its credentials.
    void refuseCredentials(Connection& c, WebAuth::Verdict verdict);
    void deliverLate(int fd, std::uint64_t id, std::vector<Reply> replies);
    // Writes what the socket takes; finishes the task once all is sent.
    void flush(Connection& c);
    // Closes a connection and forgets it ("task finished"); `why` goes into
    // the log line when the server ended it early. A connection whose answer
    // went out whole (`complete`) may be only half-closed (see m_closing).
    void TacheTerminee(Connection& c, QStringView why = {}, bool complete = false);
    // Keeps `fd`, whose answer is complete, half-closed in m_closing; false
    // when it must be closed now.
    bool halfClose(int fd, bool watched);
    // Ends a half-closed connection once its peer has closed, or at once
    // with `now`. True when it was closed.
    bool endClosing(int fd, bool now);
    // Ends at once the half-closed connections shut at `sinceMs` or before.
    void endClosingSince(qint64 sinceMs);
    void dropOldestIdle(QStringView why);
    void watchdog();
    void appendLog(const QString& text);
    void logRefusal(int index, const QString& peer, QStringView why);
    void clearLog();
    QString now() const;
    // False when epoll refused the change: the connection must be finished.
    bool setWriteInterest(Connection& c, bool on);
    QString localHost(int fd) const;

    core::Settings& m_settings;
    Options m_options;
    ConnectionLimits m_limits;
    ServedTree m_tree;
    Responder m_responder;
    // Answers of small files asked for again with the same request line.
    FileAnswers m_fileAnswers;
    bool m_createdTree = false;
    int m_maxConnections = 512;

    int m_epollFd = -1;
    int m_listenFd = -1;
    // Kept open to be given up when descriptors run out, so that a pending
    // connection can still be accepted and refused.
    int m_spareFd = -1;
    bool m_acceptPaused = false;
    QTimer m_acceptRetry;
    QSocketNotifier* m_notifier = nullptr;
    quint16 m_port = 0;
    QString m_lastError;
    int m_lastErrno = 0;
    // Number of the last connection accepted ("connection count"), shown in
    // the log; wraps from 32767 to 1.
    int m_nbConnexions = 0;
    std::uint64_t m_nextId = 1;
    std::unordered_map<int, std::unique_ptr<Connection>> m_conns;
    // Connections that have not completed a request, oldest first (by id).
    std::map<std::uint64_t, int> m_idle;
    const Connection* m_serving = nullptr;
    // Receive-buffer bytes given back since the allocator was last asked to
    // return free memory to the system.
    std::size_t m_released = 0;
    // Answered connections whose sending side is shut, by descriptor, with
    // the time that was done: each is closed once its peer closes its side,
    // or after a moment. The peer reads the whole answer and closes first,
    // and a lone client that asks again at once gets its next answer sooner
    // (measured: about a fifth more answers a second to one client) than
    // when the server closes the socket as soon as it has sent.
    std::unordered_map<int, qint64> m_closing;
    std::size_t m_maxClosing = 16;
    QTimer m_watchdog;
    WebAuth m_auth;
    StreamHub m_stream;
    QTimer m_streamTimer;
    // Descriptors of the connections that watch the live stream.
    std::unordered_set<int> m_viewers;
    // Set when "ListenAddress" cannot be read: nothing is listened on.
    QString m_addressError;
    QString m_log;
    mutable std::uint32_t m_localAddr = 0;
    mutable std::uint16_t m_localPort = 0;
    mutable QString m_localText;
    mutable qint64 m_clockSecond = -1;
    mutable QString m_clockText;
};

} // namespace korvane::server

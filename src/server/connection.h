#pragma once

#include "server/request_frame.h"
#include "server/responder.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::server {

// When the server gives up on a connection.
struct ConnectionLimits {
    // An unfinished request that receives no byte for that long is dropped;
    // one not complete within twice that long is dropped too, so that a
    // client sending a byte now and then cannot hold a connection for ever.
    int idleLimitMs = 30000;
    // An answer the peer stops reading for that long is abandoned.
    int stallLimitMs = 60000;
    // A generated page that has not come by then is not waited for.
    int pageLimitMs = 30000;
};

// The state of one accepted connection: the bytes of its request as they
// come, the answers waiting to go out and the clock of its limits. It moves
// no bytes itself (the server does the socket calls), so every rule here can
// be tried without a socket.
class Connection {
public:
    // What the bytes received so far make.
    enum class Intake {
        Waiting,  // not a whole request yet
        Request,  // a whole request: takeRequest() gives it
        TooLarge, // more than the receive limit
        NotHttp,  // neither "get" nor "post" where the method stands
        Ignored,  // a request was already taken: later bytes are not one
    };
    // Why the watchdog finishes a connection.
    enum class Expiry { None, Idle, SlowRequest, Stalled, PageLate };

    // `id` is never reused during the server's life, so a late answer can
    // tell whether its connection is still the one it was made for; `index`
    // is the connection number shown in the log (1 to 32767, wrapping).
    Connection(std::uint64_t id, int fd, int index, QString peer, qint64 nowMs);

    std::uint64_t id() const { return m_id; }
    int fd() const { return m_fd; }
    int index() const { return m_index; }
    // "address:port" of the peer, for the log.
    const QString& peer() const { return m_peer; }
    qint64 accepted() const { return m_accepted; }

    // Takes bytes the peer sent at `nowMs`. The buffer grows with what
    // comes and never beyond the receive limit.
    Intake receive(const char* data, std::size_t size, qint64 nowMs);
    // The whole request once receive() said Request; the receive buffer's
    // memory is given back at once.
    std::string takeRequest();
    // Bytes held for an unfinished request.
    std::size_t buffered() const { return m_in.size(); }
    std::size_t bufferCapacity() const { return m_in.capacity(); }

    // True once a request was taken or refused: nothing more is read.
    bool handled() const { return m_handled; }
    // A connection that has not completed a request: the first to go when
    // the server is full.
    bool idle() const { return !m_handled; }

    void setPeerClosed() { m_peerClosed = true; }
    bool peerClosed() const { return m_peerClosed; }

    // Queues one answer block and counts one more send on the connection.
    void Emettre(Reply reply);
    // The request was a HEAD: only the header block of the first answer
    // block goes out.
    void setHeadOnly() { m_headOnly = true; }
    bool hasOutput() const { return m_head < m_queue.size(); }
    Reply& front() { return m_queue[m_head]; }
    // Counts down one completed send and moves to the next block.
    void sendCompleted();
    // Sends counted and not yet completed.
    int pending() const { return m_pending; }
    // How far the front block has gone out.
    qsizetype headPos = 0;
    qint64 fileOffset = 0;
    // Drops what was still to be sent (the connection cannot be served).
    void dropOutput();

    // The answer is a page that comes later: the connection waits for it.
    void waitForPage(qint64 nowMs);
    void pageArrived(qint64 nowMs);
    bool waitingForPage() const { return m_waitingPage; }

    // The answer is the live stream: it goes on until the peer leaves. Only
    // the newest frame waits behind the one going out, so a slow viewer gets
    // fewer frames, never a growing queue.
    void startStream()
    {
        m_streaming = true;
        m_framesSent = -1; // the header block goes out first
    }
    bool streaming() const { return m_streaming; }
    // Queues one part of the stream (shared bytes, never copied); replaces
    // the part still waiting when one is already behind the one going out.
    void offerFrame(const Reply& part);
    void offerFrame(const QByteArray& part) { offerFrame(Reply{part, nullptr, 0}); }
    // Parts handed to the socket whole, for the log.
    int framesSent() const { return m_framesSent; }

    // What the log shows of the request being answered: written once its
    // answer has begun to go out, so that the log does not hold it up.
    std::optional<QString> openedLog;

    // Bytes moved at `nowMs`: the idle and stall clocks start again.
    void touch(qint64 nowMs) { m_lastActivity = nowMs; }

    Expiry expiry(qint64 nowMs, const ConnectionLimits& limits) const;
    // Request handled, all of its answer sent and no page awaited.
    bool finished() const { return m_handled && !hasOutput() && !m_waitingPage && !m_streaming; }

    // Which events the server watches for on the socket; `watched`: whether
    // the socket is in the epoll set at all (one answered as soon as it is
    // accepted never is).
    bool watched = false;
    bool writing = false;
    bool reading = true;

private:
    std::uint64_t m_id;
    int m_fd;
    int m_index;
    QString m_peer;
    std::string m_in;
    std::size_t m_requestSize = 0;
    std::size_t m_expected = 0;
    bool m_handled = false;
    bool m_headOnly = false;
    bool m_sentHead = false;
    bool m_peerClosed = false;
    bool m_waitingPage = false;
    bool m_streaming = false;
    int m_framesSent = 0;
    int m_pending = 0;
    // The blocks to send, from m_head on (a vector costs no allocation
    // before the first block, where a deque costs two per connection).
    std::vector<Reply> m_queue;
    std::size_t m_head = 0;
    qint64 m_accepted;
    qint64 m_lastActivity;
    qint64 m_pageSince = 0;
};

} // namespace korvane::server

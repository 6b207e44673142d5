#include "server/connection.h"

#include <algorithm>
#include <utility>

namespace korvane::server {

Connection::Connection(std::uint64_t id, int fd, int index, QString peer, qint64 nowMs)
    : m_id(id), m_fd(fd), m_index(index), m_peer(std::move(peer)), m_accepted(nowMs), m_lastActivity(nowMs)
{
}

Connection::Intake Connection::receive(const char* data, std::size_t size, qint64 nowMs)
{
    // Bytes after the request do not count as progress: the stall clock
    // measures the answer going out.
    if (m_handled)
        return Intake::Ignored;
    if (size > 0)
        m_lastActivity = nowMs;
    // Keep at most one byte past the limit: enough to tell that the request
    // is too large, and a peer that goes on sending cannot grow the buffer.
    const std::size_t room = kReceiveLimit + 1 - std::min(m_in.size(), kReceiveLimit + 1);
    const std::size_t take = std::min(size, room);
    if (m_in.size() + take > m_in.capacity()) {
        // Grow by doubling, but never past the size the header block
        // announced: a 99 kB body then costs 99 kB, not 128.
        std::size_t want = std::max(m_in.size() + take, m_in.capacity() * 2);
        const std::size_t ceiling = m_expected > 0 ? m_expected : kReceiveLimit + 1;
        want = std::max(std::min(want, ceiling), m_in.size() + take);
        // A fresh string gets exactly what it asks for; reserve() on this
        // one would round up to twice its old size.
        std::string grown;
        grown.reserve(want);
        grown.append(m_in);
        m_in.swap(grown);
    }
    m_in.append(data, take);
    const Frame frame = parse_frame(m_in);
    switch (frame.status) {
    case FrameStatus::Incomplete:
        m_expected = frame.expected;
        return Intake::Waiting;
    case FrameStatus::Complete:
        m_handled = true;
        m_requestSize = frame.size;
        return Intake::Request;
    case FrameStatus::TooLarge:
        m_handled = true;
        std::string().swap(m_in);
        return Intake::TooLarge;
    case FrameStatus::NotHttp:
        m_handled = true;
        std::string().swap(m_in);
        return Intake::NotHttp;
    }
    return Intake::Waiting;
}

std::string Connection::takeRequest()
{
    std::string request;
    request.swap(m_in);
    request.resize(m_requestSize);
    m_requestSize = 0;
    return request;
}

void Connection::Emettre(Reply reply)
{
    if (m_headOnly) {
        // A HEAD answer is the header block of the GET answer's first
        // block; the body and any further blocks are not sent.
        if (m_sentHead)
            return;
        m_sentHead = true;
        const qsizetype end = reply.head.indexOf("\r\n\r\n");
        if (end >= 0)
            reply.head.truncate(end + 4);
        reply.file.reset();
        reply.fileSize = 0;
    }
    ++m_pending;
    m_queue.push_back(std::move(reply));
}

void Connection::offerFrame(const Reply& part)
{
    if (m_queue.size() - m_head >= 2) {
        // The waiting part has not begun to go out: the newer one takes its
        // place.
        m_queue.back() = part;
        return;
    }
    ++m_pending;
    m_queue.push_back(part);
}

void Connection::sendCompleted()
{
    if (m_streaming)
        ++m_framesSent;
    --m_pending;
    // The block is let go at once: it may hold an open file.
    m_queue[m_head] = Reply{};
    if (++m_head == m_queue.size()) {
        m_queue.clear();
        m_head = 0;
    } else if (m_head >= 8) {
        // A stream always has a part waiting: sent ones are dropped now and
        // then rather than piling up.
        m_queue.erase(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(m_head));
        m_head = 0;
    }
    headPos = 0;
    fileOffset = 0;
}

void Connection::dropOutput()
{
    m_queue.clear();
    m_head = 0;
    m_pending = 0;
    headPos = 0;
    fileOffset = 0;
}

void Connection::waitForPage(qint64 nowMs)
{
    m_waitingPage = true;
    m_pageSince = nowMs;
}

void Connection::pageArrived(qint64 nowMs)
{
    m_waitingPage = false;
    m_lastActivity = nowMs;
}

Connection::Expiry Connection::expiry(qint64 nowMs, const ConnectionLimits& limits) const
{
    if (!m_handled) {
        if (nowMs - m_lastActivity > limits.idleLimitMs)
            return Expiry::Idle;
        if (nowMs - m_accepted > 2 * qint64(limits.idleLimitMs))
            return Expiry::SlowRequest;
        return Expiry::None;
    }
    if (m_waitingPage)
        return nowMs - m_pageSince > limits.pageLimitMs ? Expiry::PageLate : Expiry::None;
    return nowMs - m_lastActivity > limits.stallLimitMs ? Expiry::Stalled : Expiry::None;
}

} // namespace korvane::server

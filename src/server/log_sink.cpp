#include "server/log_sink.h"

#include <QSocketNotifier>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace korvane::server {

namespace {
// A write of at most this much to a pipe that poll() calls writable does
// not block (POSIX PIPE_BUF).
constexpr qsizetype kChunk = PIPE_BUF;
} // namespace

LogSink::LogSink(int fd, qsizetype limit, QObject* parent) : QObject(parent), m_fd(fd), m_limit(limit)
{
    // The descriptor itself stays blocking: it may be the terminal the
    // program was started from, shared with the shell.
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, &LogSink::drain);
    m_batch.setSingleShot(true);
    m_batch.setInterval(100);
    connect(&m_batch, &QTimer::timeout, this, &LogSink::drain);
}

LogSink::~LogSink()
{
    drain();
}

void LogSink::write(const QString& text)
{
    // Straight into the buffer: the log is plain ASCII almost always, and
    // this runs twice per request. Anything else goes through Qt's UTF-8.
    const qsizetype start = m_pending.size();
    const char16_t* s = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    m_pending.resize(start + n);
    char* const begin = m_pending.data();
    char* out = begin + start;
    qsizetype i = 0;
    for (; i < n && s[i] < 0x80; ++i) {
        if (s[i] == u'\r' && i + 1 < n && s[i + 1] == u'\n')
            continue;
        *out++ = char(s[i]);
    }
    m_pending.truncate(out - begin);
    if (i < n) {
        QString rest = text.mid(i);
        rest.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        m_pending += rest.toUtf8();
    }
    if (m_pending.size() > m_limit) {
        m_dropped += m_pending.size() - start;
        m_pending.truncate(start);
        return;
    }
    if (m_pending.size() >= 64 * 1024)
        drain();
    else if (!m_batch.isActive() && !m_notifier->isEnabled())
        m_batch.start();
}

void LogSink::drain()
{
    if (m_dropped > m_droppedNoted && m_pending.size() < m_limit / 2) {
        m_pending += "\n[" + QByteArray::number(m_dropped - m_droppedNoted)
            + " bytes of the log dropped: nobody was reading it]\n";
        m_droppedNoted = m_dropped;
    }
    qsizetype done = 0;
    // A regular file or a pipe with room takes the text in a few large
    // writes; a pipe near full in chunks that cannot block.
    while (done < m_pending.size()) {
        pollfd p{m_fd, POLLOUT, 0};
        if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT))
            break;
        const ssize_t n = ::write(m_fd, m_pending.constData() + done, std::min(kChunk, m_pending.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        // The descriptor is gone (closed, EPIPE): nobody will read the log.
        m_dropped += m_pending.size() - done;
        m_droppedNoted = m_dropped;
        done = m_pending.size();
    }
    // All written: emptied in place, so that the next lines are written
    // from the start of the buffer rather than into a new one.
    if (done == m_pending.size())
        m_pending.truncate(0);
    else
        m_pending.remove(0, done);
    if (m_pending.isEmpty() && m_pending.capacity() > 64 * 1024)
        m_pending.squeeze();
    m_notifier->setEnabled(!m_pending.isEmpty());
}

} // namespace korvane::server

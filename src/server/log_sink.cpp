#include "server/log_sink.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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
    // this runs for every request. The characters are narrowed in one pass,
    // then the CR of each CR LF is taken out; text beyond ASCII goes through
    // Qt's UTF-8 instead.
    const qsizetype start = m_pending.size();
    const char16_t* s = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    m_pending.resize(start + n);
    char* const out = m_pending.data() + start;
    char16_t high = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    // Eight characters at a time; a character past 0xFF narrows to 0xFF,
    // and any past ASCII sends the text the other way below anyway.
    __m128i seen = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        seen = _mm_or_si128(seen, v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(v, v));
    }
    const __m128i beyond = _mm_and_si128(seen, _mm_set1_epi16(char16_t(0xFF80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(beyond, _mm_setzero_si128())) != 0xFFFF)
        high = 0x80;
#endif
    for (; i < n; ++i) {
        high |= s[i];
        out[i] = char(s[i]);
    }
    if (high < 0x80) {
        char* w = out;
        const char* r = out;
        const char* const end = out + n;
        while (const auto* cr = static_cast<const char*>(std::memchr(r, '\r', std::size_t(end - r)))) {
            const bool pair = cr + 1 < end && cr[1] == '\n';
            const std::size_t keep = std::size_t(cr - r) + (pair ? 0 : 1);
            std::memmove(w, r, keep);
            w += keep;
            r = cr + 1;
        }
        std::memmove(w, r, std::size_t(end - r));
        w += end - r;
        m_pending.truncate(w - m_pending.data());
    } else {
        m_pending.truncate(start);
        QString all = text;
        all.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        m_pending += all.toUtf8();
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

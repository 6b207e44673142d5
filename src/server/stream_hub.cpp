#include "server/stream_hub.h"

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace korvane::server {

namespace {

// How often the closed-webcam picture is repeated while there is no frame:
// often enough that a viewer sees the camera come back within a second,
// rarely enough to cost nothing.
constexpr qint64 kPlaceholderEveryMs = 1000;

} // namespace

QByteArray stream_header()
{
    QByteArray h = "HTTP/1.0 200 OK\r\nServer: Web-Server/1.0\r\n"
                   "Content-Type: multipart/x-mixed-replace; boundary=";
    h += kStreamBoundary;
    h += "\r\nCache-Control: no-cache, no-store, must-revalidate\r\nPragma: no-cache\r\nConnection: close\r\n\r\n";
    return h;
}

QByteArray stream_part(const QByteArray& jpeg)
{
    QByteArray part;
    part.reserve(jpeg.size() + 96);
    part += "--";
    part += kStreamBoundary;
    part += "\r\nContent-Type: image/jpeg\r\nContent-Length: ";
    part += QByteArray::number(jpeg.size());
    part += "\r\n\r\n";
    part += jpeg;
    part += "\r\n";
    return part;
}

Reply shared_part(const QByteArray& part)
{
    const int fd = ::memfd_create("korvane-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return {part, nullptr, 0};
    auto file = std::make_shared<OpenFile>(fd);
    qsizetype done = 0;
    while (done < part.size()) {
        const ssize_t n = ::write(fd, part.constData() + done, std::size_t(part.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {part, nullptr, 0};
        done += n;
    }
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return {part, nullptr, 0};
    return {QByteArray(), std::move(file), part.size()};
}

StreamHub::StreamHub(StreamFrameHook hook, QByteArray placeholderJpeg, int maxFps)
    : m_hook(std::move(hook)), m_placeholderPart(shared_part(stream_part(placeholderJpeg))), m_maxFps(std::clamp(maxFps, 1, 120))
{
}

void StreamHub::reset()
{
    m_stamp = -1;
    m_lastEncode = -1000000;
    m_lastPlaceholder = -1000000;
    m_latest = Reply{};
}

bool StreamHub::tick(qint64 nowMs)
{
    // The rate cap counts from the last frame encoded, so that a camera
    // faster than the cap is sampled, never queued.
    if (nowMs - m_lastEncode < intervalMs())
        return false;
    const std::optional<StreamFrame> frame = m_hook ? m_hook(m_stamp) : std::nullopt;
    if (!frame || (frame->jpeg.isEmpty() && frame->stamp != m_stamp)) {
        m_stamp = -1;
        if (nowMs - m_lastPlaceholder < kPlaceholderEveryMs)
            return false;
        m_lastPlaceholder = nowMs;
        m_latest = m_placeholderPart;
        return true;
    }
    if (frame->jpeg.isEmpty())
        return false; // the camera still holds the frame every viewer has
    m_stamp = frame->stamp;
    m_lastEncode = nowMs;
    m_lastPlaceholder = -1000000;
    ++m_encoded;
    m_latest = shared_part(stream_part(frame->jpeg));
    return true;
}

} // namespace korvane::server

#pragma once

#include "server/responder.h"
#include "server/server_hooks.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace korvane::server {

// The boundary between the parts of the live stream (RFC 2046 section
// 5.1.1: at most 70 characters, none of which may occur in a JPEG part's
// header lines).
inline constexpr char kStreamBoundary[] = "korvane-frame";

// Header block that opens the live stream: a multipart/x-mixed-replace body
// that never ends, not to be cached by anyone.
QByteArray stream_header();
// One part of the stream: the boundary line, its headers and the JPEG.
QByteArray stream_part(const QByteArray& jpeg);
// `part` as the block every viewer sends: a sealed memory file that the
// kernel hands to each socket by page reference (sendfile), so that a
// hundred viewers cost a hundred references rather than a hundred copies of
// the frame. The file is never written again, so frames still on their way
// cannot change. The bytes themselves when no such file can be made.
Reply shared_part(const QByteArray& part);

// Decides, tick by tick, what the viewers of the live stream get next. It
// asks the camera at most `maxFps` times a second, encodes a frame only when
// the camera has a new one (the hook does the encoding) and hands the same
// bytes to every viewer; with no frame it gives the closed-webcam picture
// once a second. Holds no socket: the server offers the part to each viewer.
class StreamHub {
public:
    StreamHub(StreamFrameHook hook, QByteArray placeholderJpeg, int maxFps);

    // True when a new part is due at `nowMs`: latest() is then the part to
    // offer every viewer.
    bool tick(qint64 nowMs);
    // The newest part (what a viewer who just came gets first); empty (no
    // head and no file) when there is none.
    const Reply& latest() const { return m_latest; }
    bool hasLatest() const { return m_latest.file || !m_latest.head.isEmpty(); }
    // Forgets the picture in hand, so the next viewer starts fresh.
    void reset();

    int maxFps() const { return m_maxFps; }
    // Milliseconds between two asks of the camera.
    int intervalMs() const { return 1000 / m_maxFps; }
    // Frames encoded since the server started (each served every viewer).
    std::uint64_t encoded() const { return m_encoded; }

private:
    StreamFrameHook m_hook;
    Reply m_placeholderPart;
    int m_maxFps;
    qint64 m_stamp = -1;
    bool m_haveFrame = false;
    qint64 m_lastEncode = -1000000;
    qint64 m_lastPlaceholder = -1000000;
    Reply m_latest;
    std::uint64_t m_encoded = 0;
};

} // namespace korvane::server

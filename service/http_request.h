#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace korvane::service {

// One request's head, read from the start of a connection's buffer. The body
// is taken by the caller once `headSize + contentLength` bytes are there, so
// that the caller can pick the body limit by path before any body is read.
struct RequestHead {
    QByteArray method;  // "GET", "POST", "HEAD"
    QByteArray path;    // the target up to "?", still escaped
    QByteArray query;   // after "?", still escaped; empty when none
    int minorVersion = 1;
    bool keepAlive = true;
    QByteArray host;
    QByteArray contentType;
    QByteArray forwardedFor;
    qint64 contentLength = 0;
    qsizetype headSize = 0; // bytes of request line and headers, blank line included
};

enum class HeadStatus {
    Incomplete, // no blank line yet, and still under the limit
    Complete,
    Bad,        // 400: malformed request line or header
    TooLarge,   // 431: no blank line within the header limit
    NotImplemented, // 501: a transfer coding we do not take
};

struct HeadResult {
    HeadStatus status = HeadStatus::Incomplete;
    RequestHead head;
};

inline constexpr qsizetype kMaxHeadSize = 8192;
inline constexpr int kMaxHeaderLines = 64;

// Reads the head at the start of `buffer` (RFC 9112 section 2-3, 6): request
// line, header fields, the blank line. Line ends may be CRLF or a bare LF.
HeadResult parse_head(QByteArrayView buffer, qsizetype maxHead = kMaxHeadSize);

} // namespace korvane::service

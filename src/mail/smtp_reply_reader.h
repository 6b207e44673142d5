#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace korvane::mail {

// Collects whole SMTP replies from the bytes a server sends (RFC 5321
// section 4.2: "250-..." lines continue a reply, "250 ..." ends it). A reply
// split over several receives, or several lines in one, is still one reply.
class SmtpReplyReader {
public:
    struct Reply {
        int code = 0;        // the first three characters read as a number; 0 when not digits
        QByteArray text;     // every line of the reply, each ended by CR LF
    };

    // Adds received bytes. Returns false once the server has sent more than
    // a reply can sensibly hold without ending it.
    bool feed(QByteArrayView bytes);
    // Takes the replies completed so far, oldest first.
    QList<Reply> takeReplies();
    bool hasPartialReply() const { return !m_pending.isEmpty() || !m_lines.isEmpty(); }
    void reset();

    static int codeOf(QByteArrayView line);

    static constexpr qsizetype kMaxReplyBytes = 64 * 1024;

private:
    QByteArray m_pending;    // bytes after the last line break
    QByteArray m_lines;      // finished lines of the reply in progress
    int m_code = -1;         // code of the first line of the reply in progress
    QList<Reply> m_ready;
};

} // namespace korvane::mail

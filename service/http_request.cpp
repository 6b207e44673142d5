#include "service/http_request.h"

#include <QList>

namespace korvane::service {
namespace {

bool is_tchar(char c)
{
    // RFC 9110 section 5.6.2: token characters.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

QByteArrayView trim(QByteArrayView v)
{
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
        v = v.sliced(1);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
        v.chop(1);
    return v;
}

bool has_token(QByteArrayView list, QByteArrayView token)
{
    for (QByteArrayView part : QByteArray(list.data(), list.size()).split(',')) {
        if (trim(part).compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool parse_request_line(QByteArrayView line, RequestHead& head)
{
    const qsizetype sp1 = line.indexOf(' ');
    if (sp1 <= 0)
        return false;
    const qsizetype sp2 = line.indexOf(' ', sp1 + 1);
    if (sp2 < 0 || line.indexOf(' ', sp2 + 1) >= 0)
        return false;
    const QByteArrayView method = line.first(sp1);
    for (char c : method) {
        if (c < 'A' || c > 'Z')
            return false;
    }
    const QByteArrayView target = line.sliced(sp1 + 1, sp2 - sp1 - 1);
    if (target.isEmpty() || target.front() != '/')
        return false;
    for (char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f)
            return false;
    }
    const QByteArrayView version = line.sliced(sp2 + 1);
    if (version == "HTTP/1.1")
        head.minorVersion = 1;
    else if (version == "HTTP/1.0")
        head.minorVersion = 0;
    else
        return false;
    head.method = method.toByteArray();
    const qsizetype q = target.indexOf('?');
    if (q < 0) {
        head.path = target.toByteArray();
    } else {
        head.path = target.first(q).toByteArray();
        head.query = target.sliced(q + 1).toByteArray();
    }
    // A fragment never travels, but a careless client may send one.
    const qsizetype hash = head.query.indexOf('#');
    if (hash >= 0)
        head.query.truncate(hash);
    return true;
}

} // namespace

HeadResult parse_head(QByteArrayView buffer, qsizetype maxHead)
{
    HeadResult r;
    // Find the blank line that ends the head, within the limit.
    qsizetype end = -1;
    qsizetype endLen = 0;
    const qsizetype scan = std::min(buffer.size(), maxHead);
    for (qsizetype i = 0; i < scan; ++i) {
        if (buffer[i] != '\n')
            continue;
        if (i + 1 < buffer.size() && buffer[i + 1] == '\n') {
            end = i;
            endLen = 2;
            break;
        }
        if (i + 2 < buffer.size() && buffer[i + 1] == '\r' && buffer[i + 2] == '\n') {
            end = i;
            endLen = 3;
            break;
        }
    }
    if (end < 0) {
        r.status = buffer.size() >= maxHead ? HeadStatus::TooLarge : HeadStatus::Incomplete;
        return r;
    }
    if (end + endLen > maxHead) {
        r.status = HeadStatus::TooLarge;
        return r;
    }
    RequestHead& head = r.head;
    head.headSize = end + endLen;
    const QByteArrayView block = buffer.first(end + 1);

    r.status = HeadStatus::Bad;
    qsizetype pos = 0;
    int lineNo = 0;
    bool sawLength = false;
    bool sawHost = false;
    bool closeAsked = false;
    bool keepAliveAsked = false;
    while (pos < block.size()) {
        qsizetype nl = block.indexOf('\n', pos);
        if (nl < 0)
            nl = block.size();
        QByteArrayView line = block.sliced(pos, nl - pos);
        pos = nl + 1;
        if (!line.isEmpty() && line.back() == '\r')
            line.chop(1);
        for (char c : line) {
            const auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t') || u == 0x7f)
                return r;
        }
        if (lineNo++ == 0) {
            if (!parse_request_line(line, head))
                return r;
            continue;
        }
        if (lineNo > kMaxHeaderLines + 1) {
            r.status = HeadStatus::TooLarge;
            return r;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return r; // also refuses obsolete line folding (a line starting with a blank)
        const QByteArrayView name = line.first(colon);
        for (char c : name) {
            if (!is_tchar(c))
                return r;
        }
        const QByteArrayView value = trim(line.sliced(colon + 1));
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            if (value.isEmpty() || value.size() > 15)
                return r;
            qint64 n = 0;
            for (char c : value) {
                if (c < '0' || c > '9')
                    return r;
                n = n * 10 + (c - '0');
            }
            if (sawLength && n != head.contentLength)
                return r; // RFC 9112 section 6.3: differing lengths are an error
            sawLength = true;
            head.contentLength = n;
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            r.status = HeadStatus::NotImplemented;
            return r;
        } else if (name.compare("host", Qt::CaseInsensitive) == 0) {
            if (sawHost)
                return r;
            sawHost = true;
            head.host = value.toByteArray();
        } else if (name.compare("connection", Qt::CaseInsensitive) == 0) {
            closeAsked = closeAsked || has_token(value, "close");
            keepAliveAsked = keepAliveAsked || has_token(value, "keep-alive");
        } else if (name.compare("content-type", Qt::CaseInsensitive) == 0) {
            head.contentType = value.toByteArray();
        } else if (name.compare("x-forwarded-for", Qt::CaseInsensitive) == 0) {
            head.forwardedFor = value.toByteArray();
        }
    }
    if (lineNo == 0)
        return r;
    head.keepAlive = head.minorVersion == 1 ? !closeAsked : (keepAliveAsked && !closeAsked);
    r.status = HeadStatus::Complete;
    return r;
}

} // namespace korvane::service

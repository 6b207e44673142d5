/*
 * Parses a captured multipart/x-mixed-replace response into its status, boundary and parts, and
 * stops at the first framing error, which it records in the error field. The status line and
 * headers are read first to find the boundary. Parts are then read one after another, each
 * starting exactly at a delimiter line and carrying its own Content-Length. Data that simply stops
 * inside a part ends the reading without an error, so a stream cut off mid-frame still yields the
 * parts received before it.
 */
#pragma once

// A strict reader of a multipart/x-mixed-replace HTTP answer (RFC 2046
// section 5.1), for the tests of the live stream: every deviation from the
// expected framing is an error, an incomplete last part is not.

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

struct StreamPart {
    QByteArray contentType;
    QByteArray body;
};

struct MultipartStream {
    int status = 0;
    QByteArray boundary;
    std::vector<StreamPart> parts;
    QString error; // empty when everything read was well formed
};

inline MultipartStream read_multipart(const QByteArray& data)
{
    MultipartStream out;
    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        out.error = "no header block";
        return out;
    }
    // Splitting on LF alone leaves each line's CR, which the trimming below removes.
    const QList<QByteArray> lines = data.left(headEnd).split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    if (statusLine.size() < 2 || !statusLine[0].startsWith("HTTP/1.")) {
        out.error = "bad status line";
        return out;
    }
    out.status = statusLine[1].toInt();
    for (const QByteArray& raw : lines.mid(1)) {
        const QByteArray line = raw.trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            out.error = "bad header line";
            return out;
        }
        // Headers other than Content-Type are only checked for a colon. If several Content-Type
        // lines carry a boundary, the last one wins.
        if (line.left(colon).trimmed().toLower() != "content-type")
            continue;
        const QList<QByteArray> params = line.mid(colon + 1).split(';');
        if (params[0].trimmed().toLower() != "multipart/x-mixed-replace") {
            out.error = "not multipart/x-mixed-replace";
            return out;
        }
        for (const QByteArray& p : params.mid(1)) {
            const QByteArray t = p.trimmed();
            if (t.toLower().startsWith("boundary=")) {
                out.boundary = t.mid(9);
                if (out.boundary.startsWith('"') && out.boundary.endsWith('"'))
                    out.boundary = out.boundary.mid(1, out.boundary.size() - 2);
            }
        }
    }
    // Seventy characters is the longest boundary RFC 2046 allows.
    if (out.boundary.isEmpty() || out.boundary.size() > 70) {
        out.error = "no usable boundary";
        return out;
    }
    // The first part must follow the header block directly, so no preamble is accepted. A closing
    // delimiter ending in two dashes does not match and is reported as an error.
    const QByteArray delimiter = "--" + out.boundary + "\r\n";
    qsizetype at = headEnd + 4;
    while (at < data.size()) {
        if (data.size() - at < delimiter.size())
            return out; // incomplete
        if (data.mid(at, delimiter.size()) != delimiter) {
            out.error = QString("no boundary at byte %1").arg(at);
            return out;
        }
        const qsizetype partHeadEnd = data.indexOf("\r\n\r\n", at + delimiter.size());
        if (partHeadEnd < 0)
            return out;
        StreamPart part;
        qsizetype length = -1;
        for (const QByteArray& raw : data.mid(at + delimiter.size(), partHeadEnd - at - delimiter.size()).split('\n')) {
            const QByteArray line = raw.trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                out.error = "bad part header";
                return out;
            }
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-type")
                part.contentType = value;
            else if (name == "content-length") {
                bool ok = false;
                length = value.toLongLong(&ok);
                if (!ok || length < 0) {
                    out.error = "bad part length";
                    return out;
                }
            }
        }
        // Parts are delimited by their length rather than by searching for the next boundary, so a
        // part without Content-Length cannot be read.
        if (length < 0) {
            out.error = "part without Content-Length";
            return out;
        }
        const qsizetype bodyAt = partHeadEnd + 4;
        // For example, part headers ending at byte 150 put the body at 154. With Content-Length
        // 1000, the data needs at least 1156 bytes before the part counts as complete.
        if (data.size() < bodyAt + length + 2)
            return out; // incomplete
        part.body = data.mid(bodyAt, length);
        if (data.mid(bodyAt + length, 2) != "\r\n") {
            out.error = "part not followed by CR LF";
            return out;
        }
        out.parts.push_back(std::move(part));
        at = bodyAt + length + 2;
    }
    return out;
}

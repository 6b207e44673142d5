/*
 * Composes the data of one mail as a resumable state machine: each produce() call moves m_phase
 * from the headers, through each attachment's part header and base64 lines, to the closing
 * boundary, and stops once `out` reaches the caller's budget. The members from m_file to m_inPos
 * describe only the attachment at m_fileIndex. openFile() resets them, and produce() closes the
 * file when it is finished or a read fails. fill() keeps the read-ahead stocked, appendFileData()
 * encodes whole lines from it straight into `out`, and setProgress() reports after each full line.
 */
#include "mail/mime_composer.h"

#include "core/text.h"
#include "mail/base64_lines.h"
#include "mail/mail_headers.h"

#include <cstring>

namespace korvane::mail {

namespace {
// Read-ahead of an attachment: a whole number of data lines, about 64 KB.
constexpr qsizetype kReadChunk = base64_lines::kBytesPerLine * 1285;
} // namespace

MimeComposer::MimeComposer(MailFields fields) : m_fields(std::move(fields))
{
    // A mail flagged with attachments but listing none becomes a plain text mail, so
    // appendHeaders() never declares a multipart body that has no parts.
    if (m_fields.attachments.isEmpty())
        m_fields.hasAttachments = false;
}

MimeComposer::~MimeComposer() = default;

QString MimeComposer::progressStatus(const Progress& progress)
{
    return QStringLiteral("Sending Attachment...") + QString::number(progress.position)
        + QStringLiteral(" Bytes from ") + QString::number(progress.wholePart);
}

MimeComposer::Status MimeComposer::composeAll(const MailFields& fields, QByteArray& out, QString* failedPath)
{
    MimeComposer composer(fields);
    for (;;) {
        // The budget is always one read chunk past what `out` already holds, so each call adds at
        // least that much or finishes the mail; the loop ends only on Done or ReadError.
        const Status status = composer.produce(out, out.size() + kReadChunk);
        if (status == Status::More)
            continue;
        if (status == Status::ReadError && failedPath)
            *failedPath = composer.failedPath();
        return status;
    }
}

void MimeComposer::appendHeaders(QByteArray& out)
{
    using core::to_ansi;
    const QByteArray text = message_lines(m_fields.text);
    out += "From: " + to_ansi(single_line(m_fields.from)) + "\r\n";
    out += "To: " + to_ansi(single_line(m_fields.to)) + "\r\n";
    out += "Subject: " + to_ansi(single_line(m_fields.subject)) + "\r\n";
    if (m_fields.date.isValid())
        out += "Date: " + rfc5322_date(m_fields.date) + "\r\n";
    if (!m_fields.messageId.isEmpty())
        out += "Message-ID: " + single_line(QString::fromLatin1(m_fields.messageId)).toLatin1() + "\r\n";
    // Without attachments the text follows the single blank line and the mail ends here; produce()
    // then goes straight to Done.
    if (!m_fields.hasAttachments) {
        out += "\r\n" + opening_sentence(m_fields.senderName) + text;
        // The end-of-data line must start a line of its own; a text that
        // already ends with a line break is not given another one, so the
        // server keeps the text as it was typed.
        out += out.endsWith("\r\n") ? QByteArray(".\r\n") : QByteArray("\r\n.\r\n");
        return;
    }
    // The multipart layout is MIME headers, one preamble line, the first boundary, then a blank
    // line and the text with no part headers of its own. The text gets no line end here;
    // openFile() starts each attachment part with CR LF before its boundary.
    out += "Mime-Version: 1.0\r\n";
    out += QByteArray("Content-Type: multipart/mixed; boundary=\"") + kBoundary + "\"\r\n";
    out += "Content-Transfer-Encoding: 7bit\r\n";
    out += "\r\n";
    out += "This is a multi-part message in MIME format.\r\n";
    out += QByteArray("--") + kBoundary + "\r\n";
    out += "\r\n";
    out += opening_sentence(m_fields.senderName) + text;
}

bool MimeComposer::openFile(QByteArray& out)
{
    const QString& path = m_fields.attachments.at(m_fileIndex);
    const QByteArray name = attachment_header_name(path);
    m_file = std::make_unique<QFile>(path);
    // The path is kept for failedPath(). produce() then stops with ReadError, and the end-of-data
    // line is never written.
    if (!m_file->open(QIODevice::ReadOnly)) {
        m_failedPath = path;
        return false;
    }
    // The length is fixed at open: the group count, the tail and every read limit come from it, so
    // a file that shrinks while it is sent makes fill() fail instead of sending fewer bytes.
    m_length = m_file->size();
    m_read = 0;
    m_groups = m_length / 3;
    m_groupsDone = 0;
    m_in.clear();
    // In the full-line path fill() needs at most one chunk and keeps less than that before it
    // reads, so its reads stay inside this reservation.
    m_in.reserve(2 * kReadChunk);
    m_inPos = 0;
    out += QByteArray("\r\n--") + kBoundary + "\r\n";
    out += "Content-Type: application/octet-stream; name=\"" + name + "\"\r\n";
    out += "Content-Transfer-Encoding: base64\r\n";
    out += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
    out += "\r\n";
    return true;
}

// Makes sure `needed` unread bytes of the file are in the read-ahead.
bool MimeComposer::fill(qsizetype needed)
{
    qsizetype available = m_in.size() - m_inPos;
    if (available >= needed)
        return true;
    // The few bytes left over move to the front of the same allocation,
    // which openFile() made large enough for any read: no reallocation, and
    // no fresh pages to fault in, for the whole file.
    if (m_inPos > 0) {
        std::memmove(m_in.data(), m_in.constData() + m_inPos, size_t(available));
        m_in.resize(available);
        m_inPos = 0;
    }
    while (available < needed) {
        // Reads at least a chunk, or the whole shortfall if that is larger, but never past the
        // length taken at open. Once that length has been read, want is 0 and asking for more
        // fails.
        const qint64 want = qMin<qint64>(qMax(kReadChunk, needed - available), m_length - m_read);
        if (want <= 0)
            return false;
        const qsizetype old = m_in.size();
        m_in.resize(old + want);
        const qint64 got = m_file->read(m_in.data() + old, want);
        if (got <= 0) {
            m_in.resize(old);
            return false;
        }
        m_in.resize(old + got);
        m_read += got;
        available += got;
    }
    return true;
}

void MimeComposer::setProgress(qint64 position)
{
    m_progress.position = position;
    // The 1 or 2 tail bytes are left out of wholePart. Example: a 3002-byte file has 1000 groups
    // and wholePart 3000; after 300 groups, position is 901 and percent is 90100 / 3000 = 30.
    m_progress.wholePart = m_groups * 3;
    m_progress.percent = m_progress.wholePart > 0 ? int(position * 100 / m_progress.wholePart) : 0;
    m_progress.fileIndex = m_fileIndex;
    if (m_onProgress)
        m_onProgress(m_progress);
}

bool MimeComposer::appendFileData(QByteArray& out, qsizetype budget, bool& fileDone)
{
    using namespace base64_lines;
    fileDone = false;
    while (out.size() < budget) {
        const qint64 remaining = m_groups - m_groupsDone;
        if (remaining > kGroupsPerLine) {
            // Full lines that another group follows: as many as fit the
            // budget and the read-ahead, written in place.
            qint64 lines = (remaining - 1) / kGroupsPerLine;
            // At least one line is written per pass even when less than a line fits the budget, so
            // every call moves on; the next cap keeps one fill() within a chunk.
            lines = qMin<qint64>(lines, qMax<qint64>(1, (budget - out.size()) / (kCharsPerLine + 2)));
            lines = qMin<qint64>(lines, kReadChunk / kBytesPerLine);
            if (!fill(lines * kBytesPerLine))
                return false;
            const qsizetype old = out.size();
            out.resize(old + lines * (kCharsPerLine + 2));
            char* p = out.data() + old;
            const uchar* in = reinterpret_cast<const uchar*>(m_in.constData()) + m_inPos;
            for (qint64 i = 0; i < lines; ++i) {
                encode_groups(in, kGroupsPerLine, p);
                p[kCharsPerLine] = '\r';
                p[kCharsPerLine + 1] = '\n';
                p += kCharsPerLine + 2;
                in += kBytesPerLine;
                m_groupsDone += kGroupsPerLine;
                setProgress(m_groupsDone * 3 + 1);
            }
            m_inPos += lines * kBytesPerLine;
            continue;
        }
        // The last line: the remaining groups and the padded tail.
        const int tail = int(m_length % 3);
        const qsizetype bytes = remaining * 3 + tail;
        if (bytes > 0) {
            if (!fill(bytes))
                return false;
            const uchar* in = reinterpret_cast<const uchar*>(m_in.constData()) + m_inPos;
            const qsizetype chars = remaining * 4 + (tail ? 4 : 0);
            const qsizetype old = out.size();
            out.resize(old + chars + 2);
            char* p = out.data() + old;
            encode_groups(in, remaining, p);
            if (tail)
                encode_tail(in + remaining * 3, tail, p + remaining * 4);
            p[chars] = '\r';
            p[chars + 1] = '\n';
            m_inPos += bytes;
            m_groupsDone = m_groups;
        }
        fileDone = true;
        return true;
    }
    return true;
}

MimeComposer::Status MimeComposer::produce(QByteArray& out, qsizetype budget)
{
    // Headers are written even when the budget is already met, so a first call with budget 0 still
    // yields them.
    while (out.size() < budget || m_phase == Phase::Headers) {
        switch (m_phase) {
        case Phase::Headers:
            appendHeaders(out);
            m_phase = m_fields.hasAttachments ? Phase::FileHeader : Phase::Done;
            if (m_phase == Phase::FileHeader)
                m_fileIndex = 0;
            break;
        case Phase::FileHeader:
            if (m_fileIndex >= m_fields.attachments.size()) {
                m_phase = Phase::Closing;
                break;
            }
            if (!openFile(out)) {
                m_phase = Phase::Done;
                return Status::ReadError;
            }
            m_phase = Phase::FileData;
            break;
        case Phase::FileData: {
            bool fileDone = false;
            if (!appendFileData(out, budget, fileDone)) {
                // Done keeps answering ReadError while m_failedPath is set, so calls made after a
                // failure never report the mail as finished.
                m_failedPath = m_fields.attachments.at(m_fileIndex);
                m_file.reset();
                m_phase = Phase::Done;
                return Status::ReadError;
            }
            if (fileDone) {
                m_file.reset();
                m_in.clear();
                m_in.squeeze();
                ++m_fileIndex;
                m_phase = Phase::FileHeader;
            }
            break;
        }
        case Phase::Closing:
            out += QByteArray("\r\n--") + kBoundary + "--\r\n";
            out += "\r\n.\r\n";
            m_phase = Phase::Done;
            return Status::Done;
        case Phase::Done:
            return m_failedPath.isEmpty() ? Status::Done : Status::ReadError;
        }
    }
    return m_phase == Phase::Done ? Status::Done : Status::More;
}

} // namespace korvane::mail

#pragma once

#include "mail/mail_fields.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>

namespace korvane::mail {

// Produces the data of one mail (what follows "DATA" up to and including the
// end-of-data line) piece by piece, on demand, so that the sender decides
// how much is composed ahead of the socket. Attachments are read from their
// files as they are encoded: memory does not grow with their size.
class MimeComposer {
public:
    enum class Status { More, Done, ReadError };

    // Where the encoding of the current attachment stands; updated once per
    // data line sent, before the line, as the form shows it.
    struct Progress {
        qint64 position = 0;    // 1-based position of the next 3-byte group
        qint64 wholePart = 0;   // the file's length less its remainder modulo 3
        int percent = 0;        // position * 100 / wholePart, cut to an integer
        int fileIndex = -1;
    };

    static constexpr const char* kBoundary = "NextMimePart";

    explicit MimeComposer(MailFields fields);
    ~MimeComposer();

    // Appends the next pieces to `out` until it holds at least `budget` bytes
    // or the mail is complete. ReadError: an attachment could not be opened
    // or read to its end (failedPath() names it); the mail must not be ended.
    Status produce(QByteArray& out, qsizetype budget);

    const QString& failedPath() const { return m_failedPath; }
    const Progress& progress() const { return m_progress; }
    // Called with every progress update (once per data line).
    void setProgressCallback(std::function<void(const Progress&)> callback) { m_onProgress = std::move(callback); }

    // "Sending Attachment...POSITION Bytes from WHOLE"
    static QString progressStatus(const Progress& progress);

    // The whole mail at once; for small mails and tests.
    static Status composeAll(const MailFields& fields, QByteArray& out, QString* failedPath = nullptr);

private:
    enum class Phase { Headers, FileHeader, FileData, Closing, Done };

    void appendHeaders(QByteArray& out);
    bool openFile(QByteArray& out);
    bool fill(qsizetype needed);
    bool appendFileData(QByteArray& out, qsizetype budget, bool& fileDone);
    void setProgress(qint64 position);

    MailFields m_fields;
    Phase m_phase = Phase::Headers;
    int m_fileIndex = -1;
    QString m_failedPath;

    std::unique_ptr<QFile> m_file;
    qint64 m_length = 0;        // bytes of the current file, taken when it was opened
    qint64 m_read = 0;          // bytes read from it so far
    qint64 m_groups = 0;        // whole 3-byte groups of the file
    qint64 m_groupsDone = 0;
    QByteArray m_in;            // read-ahead
    qsizetype m_inPos = 0;

    Progress m_progress;
    std::function<void(const Progress&)> m_onProgress;
};

} // namespace korvane::mail

#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <vector>

namespace korvane::site {

// The converted page texts ("qeltaPage.rtf") as the bytes a page carries,
// made off the event thread and kept while the file is unchanged (same path, size, modification time
// and inode). A page text of several megabytes takes about a second to
// convert; doing it on the event thread at every visit would stall every
// other visitor for that long.
//
// Only the pure conversion runs on the worker; the file is read, the result
// kept and the callers answered on the thread that created the cache (the
// event thread). Conversions run one at a time, and callers asking for a
// text that is being converted wait for that same conversion, so memory is
// bounded by one conversion however many visitors come at once.
class RichTextCache {
public:
    using Convert = std::function<QByteArray(const QByteArray& rtf)>;
    using Done = std::function<void(const QByteArray& converted)>;

    // `convert` must be pure (it runs on a worker thread). At most
    // `maxKeptBytes` bytes of converted text are kept in all. Files smaller
    // than `inlineBelow` bytes are converted at once on the calling thread:
    // the usual page text of a few kilobytes takes well under a millisecond,
    // less than handing it to a worker and back.
    explicit RichTextCache(Convert convert, qsizetype maxKeptBytes = kDefaultMaxKeptBytes,
                           qint64 inlineBelow = kDefaultInlineBelow);
    ~RichTextCache();
    RichTextCache(const RichTextCache&) = delete;
    RichTextCache& operator=(const RichTextCache&) = delete;

    // Calls `done` exactly once with the converted file at `path` ("" when
    // it is missing, unreadable or too large to be a page text): before
    // returning when the file is unchanged since its last conversion or
    // small, otherwise later, on the event thread, once converted.
    void html_of(const QString& path, Done done);

    // How many conversions were started (tests and figures).
    int conversions() const { return m_conversions; }

    static constexpr qsizetype kDefaultMaxKeptBytes = 64 * 1024 * 1024;
    // About two milliseconds of conversion.
    static constexpr qint64 kDefaultInlineBelow = 32 * 1024;
    // Larger files are no page text; the editor refuses them too.
    static constexpr qint64 kMaxRtfFile = 64LL * 1024 * 1024;

private:
    struct Stamp {
        qint64 size = -1;
        qint64 mtimeNs = 0;
        quint64 inode = 0;
        quint64 device = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    struct Kept {
        Stamp stamp;
        QByteArray converted;
    };
    struct Job {
        QString path;
        Stamp stamp;
        std::vector<Done> waiters;
    };

    static QString job_key(const QString& path, const Stamp& stamp);
    void finished(const QString& key, QByteArray converted);
    void keep(const QString& path, const Stamp& stamp, const QByteArray& converted);

    Convert m_convert;
    qsizetype m_maxKeptBytes;
    qsizetype m_keptBytes = 0;
    qint64 m_inlineBelow;
    QHash<QString, Kept> m_kept;
    QHash<QString, Job> m_jobs;
    int m_conversions = 0;
    // Answers from the worker are posted to this object, which lives on the
    // event thread. Declared before the pool, so that the pool (whose
    // destruction waits for a running conversion) goes first.
    std::unique_ptr<QObject> m_context;
    QThreadPool m_pool;
};

} // namespace korvane::site

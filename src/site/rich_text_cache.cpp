#include "site/rich_text_cache.h"

#include <QFile>
#include <QMetaObject>

#include <sys/stat.h>

namespace korvane::site {

RichTextCache::RichTextCache(Convert convert, qsizetype maxKeptBytes, qint64 inlineBelow)
    : m_convert(std::move(convert))
    , m_maxKeptBytes(maxKeptBytes)
    , m_inlineBelow(inlineBelow)
    , m_context(std::make_unique<QObject>())
{
    m_pool.setMaxThreadCount(1);
    // A worker that waits long for the next text is not worth keeping.
    m_pool.setExpiryTimeout(30000);
}

RichTextCache::~RichTextCache()
{
    // Conversions not started yet are dropped; a running one is waited for,
    // since it still uses the converter.
    m_pool.clear();
    m_pool.waitForDone();
}

QString RichTextCache::job_key(const QString& path, const Stamp& s)
{
    return path + u'\n' + QString::number(s.size) + u'\n' + QString::number(s.mtimeNs) + u'\n'
        + QString::number(s.inode) + u'\n' + QString::number(s.device);
}

void RichTextCache::html_of(const QString& path, Done done)
{
    QFile file(path);
    struct stat st {};
    if (!file.open(QIODevice::ReadOnly) || ::fstat(file.handle(), &st) != 0 || !S_ISREG(st.st_mode)
        || st.st_size > kMaxRtfFile) {
        done(QByteArray());
        return;
    }
    // The stamp is taken from the open file, so it describes exactly the
    // bytes read below even if the editor saves a new text meanwhile.
    const Stamp stamp{qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                      quint64(st.st_ino), quint64(st.st_dev)};
    const auto kept = m_kept.constFind(path);
    if (kept != m_kept.cend() && kept->stamp == stamp) {
        done(kept->converted);
        return;
    }
    if (stamp.size < m_inlineBelow) {
        ++m_conversions;
        const QByteArray converted = m_convert(file.readAll());
        keep(path, stamp, converted);
        done(converted);
        return;
    }
    const QString key = job_key(path, stamp);
    auto running = m_jobs.find(key);
    if (running != m_jobs.end()) {
        running->waiters.push_back(std::move(done));
        return;
    }
    m_jobs.insert(key, Job{path, stamp, {std::move(done)}});
    ++m_conversions;

    QObject* context = m_context.get();
    m_pool.start([this, context, key, convert = m_convert, bytes = file.readAll()]() mutable {
        bytes = convert(bytes);
        QMetaObject::invokeMethod(
            context, [this, key, converted = std::move(bytes)]() mutable { finished(key, std::move(converted)); },
            Qt::QueuedConnection);
    });
}

void RichTextCache::finished(const QString& key, QByteArray converted)
{
    Job job = m_jobs.take(key);
    if (job.path.isEmpty())
        return;
    keep(job.path, job.stamp, converted);
    for (const Done& done : job.waiters)
        done(converted);
}

void RichTextCache::keep(const QString& path, const Stamp& stamp, const QByteArray& converted)
{
    const auto old = m_kept.find(path);
    if (old != m_kept.end()) {
        m_keptBytes -= old->converted.size();
        m_kept.erase(old);
    }
    if (converted.size() > m_maxKeptBytes)
        return;
    // Over the limit, the other texts go: the pages visited since are the
    // ones worth keeping, and they come back at their next conversion.
    if (m_keptBytes + converted.size() > m_maxKeptBytes) {
        m_kept.clear();
        m_keptBytes = 0;
    }
    m_kept.insert(path, Kept{stamp, converted});
    m_keptBytes += converted.size();
}

} // namespace korvane::site

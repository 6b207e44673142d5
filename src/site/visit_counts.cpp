#include "site/visit_counts.h"

#include "site/visit_counter.h"

#include "core/text.h"
#include "imaging/file_replace.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QtGlobal>

#include <algorithm>

namespace korvane::site {

namespace {

// The options file's text as IncrementerCompteur reads it: writing the text
// back adds a line end, so the ones it already ends with are dropped.
QString read_options(const QString& path)
{
    QString content = LireFile(path);
    while (content.endsWith(QLatin1String("\r\n")))
        content.chop(2);
    return content;
}

} // namespace

VisitCounts::VisitCounts(qint64 intervalMs)
    : m_intervalMs(intervalMs)
{
}

VisitCounts::~VisitCounts()
{
    flush();
}

qint64 VisitCounts::now() const
{
    if (clock)
        return clock();
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

// Brings the folder's text in line with the file: read at the first visit,
// and read again when the file may have been changed by someone else. A text
// other than the one last read or written is taken as it is, and the visits
// not stored yet are counted again on top of it.
void VisitCounts::sync(Folder& f)
{
    const QString disk = read_options(f.path);
    f.verify = false;
    if (f.known && disk == f.onDisk)
        return;
    f.known = true;
    f.onDisk = disk;
    f.content = disk;
    f.fields = options_fields(f.content);
    for (qint64 i = 0; i < f.pending; ++i) {
        CountStep step = next_count(f.content, f.fields.count);
        // A text the count does not change (no count element to replace)
        // stays as it is however many visits are counted on it.
        if (step.content == f.content)
            break;
        f.content = std::move(step.content);
        f.fields = options_fields(f.content);
    }
}

bool VisitCounts::write(Folder& f)
{
    // The file is read once more just before it is replaced, so that what
    // another writer put there since the last visit is kept.
    sync(f);
    f.lastWriteMs = now();
    QByteArray bytes = core::to_ansi(f.content);
    bytes += "\r\n";
    if (!imaging::replace_file(f.path, bytes))
        return false;
    f.onDisk = f.content;
    f.pending = 0;
    return true;
}

// An options file removed since its visits were counted takes them with it,
// as it would have had they been stored. Storing them now would make a file
// of nothing but the count, which the next page would keep as the folder's
// options instead of making the defaults again.
bool VisitCounts::forgetIfRemoved(Folder& f)
{
    if (f.pending == 0 || QFileInfo::exists(f.path))
        return false;
    f.pending = 0;
    f.known = false;
    f.verify = true;
    return true;
}

VisitCounts::Visit VisitCounts::count(const QString& folder)
{
    auto it = m_folders.find(folder);
    if (it == m_folders.end()) {
        it = m_folders.insert(folder, Folder{});
        it->path = page_file_on_disk(folder, QLatin1String(kOptionsFile));
    }
    Folder& f = *it;
    // Written at every visit, the file is read at every visit too, as it
    // always was; otherwise only when it may have changed (renamed to
    // another spelling too).
    if (f.verify)
        f.path = page_file_on_disk(folder, QLatin1String(kOptionsFile));
    if (!f.known || f.verify || m_intervalMs <= 0)
        sync(f);

    Visit visit;
    visit.before = f.fields;
    visit.path = f.path;
    CountStep step = next_count(f.content, f.fields.count);
    visit.value = std::move(step.value);
    if (step.content != f.content) {
        f.content = std::move(step.content);
        f.fields = options_fields(f.content);
    }
    ++f.pending;

    const qint64 t = now();
    const qint64 due = f.lastWriteMs + m_intervalMs;
    if (m_intervalMs <= 0 || t >= due) {
        visit.stored = write(f);
        if (!visit.stored && m_intervalMs > 0 && onPending)
            onPending(m_intervalMs);
    } else if (f.pending == 1 && onPending) {
        onPending(due - t);
    }
    return visit;
}

void VisitCounts::file_may_have_changed()
{
    for (Folder& f : m_folders)
        f.verify = true;
}

bool VisitCounts::flush(QStringList* failures)
{
    bool ok = true;
    for (auto it = m_folders.begin(); it != m_folders.end(); ++it) {
        if (it->pending == 0 || forgetIfRemoved(*it))
            continue;
        if (!write(*it)) {
            ok = false;
            qWarning("site page: could not write %s", qPrintable(it->path));
            if (failures)
                *failures << it->path;
        }
    }
    return ok;
}

qint64 VisitCounts::flush_due(QStringList* failures)
{
    const qint64 t = now();
    qint64 next = -1;
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        Folder& f = *it;
        if (f.pending > 0 && t >= f.lastWriteMs + m_intervalMs && !forgetIfRemoved(f) && !write(f)) {
            qWarning("site page: could not write %s", qPrintable(f.path));
            if (failures)
                *failures << f.path;
            // A folder that is gone takes its visits with it.
            if (!QFileInfo(it.key()).isDir()) {
                it = m_folders.erase(it);
                continue;
            }
        }
        if (f.pending > 0) {
            const qint64 wait = std::max<qint64>(0, f.lastWriteMs + m_intervalMs - t);
            next = next < 0 ? wait : std::min(next, wait);
        } else if (t - f.lastWriteMs > 60 * 1000) {
            // A folder not visited for a while is forgotten; its next visit
            // reads the file again.
            it = m_folders.erase(it);
            continue;
        }
        ++it;
    }
    return next;
}

qint64 VisitCounts::pending() const
{
    qint64 n = 0;
    for (const Folder& f : m_folders)
        n += f.pending;
    return n;
}

} // namespace korvane::site

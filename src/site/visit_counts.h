#pragma once

#include "site/site_files.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <limits>

namespace korvane::site {

// The visit counters of the page folders, counted in memory and stored in
// each folder's options file ("qeltaINI.xml") at most once per interval.
// Writing the file at every visit (a temporary, a flush to disk and a rename)
// made a page cost more than everything else together; a crash now loses at
// most the visits of the last interval, an orderly end none (flush()).
//
// Each visit counts exactly as IncrementerCompteur would on the file's text,
// so the stored file is the one the old per-visit writes left. When someone
// else rewrites the file meanwhile (the option boxes of the generator window
// write it with the count they read), the visits not stored yet are counted
// again on top of the new text, so none is lost.
//
// Not thread-safe: the page hook and its timer run on the event thread.
class VisitCounts {
public:
    // `intervalMs` 0 writes at every visit.
    explicit VisitCounts(qint64 intervalMs = 0);
    // Stores what is still pending.
    ~VisitCounts();
    VisitCounts(const VisitCounts&) = delete;
    VisitCounts& operator=(const VisitCounts&) = delete;

    struct Visit {
        // The options as they stood before this visit.
        OptionsFields before;
        // The count as the counter shows it.
        QString value;
        // False when this visit wrote the file and the write failed.
        bool stored = true;
        QString path;
    };
    // Counts one visit of the page folder `folder` (its path with a trailing
    // '/'). Writes the file at once when the folder's interval has passed
    // since its last write, else asks for a later flush (onPending).
    Visit count(const QString& folder);

    // The options file may have been changed by someone else: read it again
    // before the next visit is counted on it.
    void file_may_have_changed();

    // Writes every folder with visits not stored yet; the paths that could
    // not be written are added to `failures`. False when a write failed.
    bool flush(QStringList* failures = nullptr);
    // Writes the folders whose interval has passed; returns the time in ms
    // until the next one is due, -1 when no visit waits.
    qint64 flush_due(QStringList* failures = nullptr);
    // Visits counted but not stored yet, all folders together.
    qint64 pending() const;

    // Told when a visit waits to be stored: call flush_due() after `ms`.
    std::function<void(qint64 ms)> onPending;
    // Monotonic milliseconds (tests set it).
    std::function<qint64()> clock;

private:
    struct Folder {
        QString path;
        // The file's text with every visit counted (no trailing line end),
        // its fields, and the text last read from or written to the disk.
        QString content;
        OptionsFields fields;
        QString onDisk;
        bool known = false;
        bool verify = false;
        qint64 pending = 0;
        qint64 lastWriteMs = std::numeric_limits<qint64>::min() / 2;
    };

    qint64 now() const;
    void sync(Folder& f);
    bool write(Folder& f);
    bool forgetIfRemoved(Folder& f);

    qint64 m_intervalMs;
    QHash<QString, Folder> m_folders;
};

} // namespace korvane::site

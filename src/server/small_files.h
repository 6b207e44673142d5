#pragma once

#include "core/fs_resolve.h"

#include <QByteArray>
#include <QHash>
#include <QString>

namespace korvane::server {

// The bytes of small files served lately, so that a file asked for again
// and again is neither opened nor read each time.
//
// An entry is used only while the file's stamp (device, inode, size and
// both times) is the one it was read with; the lookup that finds the file
// gives that stamp, so a hit costs no system call of its own. A file whose
// change time is less than a second older than the read is not kept: a write
// within the same clock tick as the read could leave the stamp unchanged.
class SmallFiles {
public:
    // Files up to this size are kept, and this many bytes at most in all;
    // beyond that the whole store starts again.
    static constexpr qint64 kMaxFile = 64 * 1024;
    static constexpr qint64 kMaxBytes = 8 * 1024 * 1024;
    static constexpr qsizetype kMaxFiles = 8192;

    // The bytes kept for `native` in the state `stamp`, or null.
    const QByteArray* find(const QString& native, const core::FileStamp& stamp) const;
    // Keeps `bytes`, read from `native` (open as `fd`) whose state just
    // before the read was `stamp`; `nowNs` is the wall clock taken before
    // that state was read. Files on a file system that other machines may
    // change are not kept: a stat there may answer from a cache.
    // True when they were kept.
    bool keep(const QString& native, const core::FileStamp& stamp, const QByteArray& bytes, qint64 nowNs, int fd);

    qint64 bytes() const { return m_bytes; }

    // The wall clock in nanoseconds, as file times count it.
    static qint64 now_ns();

private:
    struct Entry {
        core::FileStamp stamp;
        QByteArray bytes;
    };
    QHash<QString, Entry> m_entries;
    qint64 m_bytes = 0;
};

} // namespace korvane::server

/*
 * Keeps the bytes of small files by native path; find returns them only while the caller's stamp
 * equals the stored one, and keep admits a file only when it passes every size, age and
 * file-system test.
 */
#include "server/small_files.h"

#include "core/folder_watch.h"

#include <time.h>

namespace korvane::server {

namespace {
// One second in nanoseconds.
constexpr qint64 kSettledNs = 1000000000;
}

qint64 SmallFiles::now_ns()
{
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    // The cast makes the product 64-bit: 2 s and 5 ns give 2000000005.
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

const QByteArray* SmallFiles::find(const QString& native, const core::FileStamp& stamp) const
{
    const auto it = m_entries.constFind(native);
    // A changed stamp leaves the entry in place until it is replaced or the store is cleared.
    if (it == m_entries.constEnd() || !(it->stamp == stamp))
        return nullptr;
    return &it->bytes;
}

bool SmallFiles::keep(const QString& native, const core::FileStamp& stamp, const QByteArray& bytes, qint64 nowNs,
                      int fd)
{
    // A size mismatch means the file changed between stat and read.
    if (stamp.size != bytes.size() || bytes.size() > kMaxFile)
        return false;
    // Recently changed: the next change might not move the stamp.
    if (stamp.changedNs > nowNs - kSettledNs)
        return false;
    if (!core::sees_every_change(fd))
        return false;
    const auto old = m_entries.constFind(native);
    // The old size comes off first, so replacing an entry is not counted twice.
    if (old != m_entries.constEnd())
        m_bytes -= old->bytes.size();
    // Example: 10 bytes below the byte limit, keeping a 64-byte file empties the store, leaving
    // m_bytes at 64.
    if (m_bytes + bytes.size() > kMaxBytes || m_entries.size() >= kMaxFiles) {
        m_entries.clear();
        m_bytes = 0;
    }
    m_entries.insert(native, {stamp, bytes});
    m_bytes += bytes.size();
    return true;
}

} // namespace korvane::server

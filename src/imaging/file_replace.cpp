#include "imaging/file_replace.h"

#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::imaging {

namespace {

QString errno_text(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

mode_t current_umask()
{
    // umask can only be read by setting it; the program has a single thread
    // of its own, so putting it straight back is safe.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// 0 when every byte was written, else the errno of the failing write. A
// write that stores nothing without an error (it should not happen on a
// regular file) counts as a full disk rather than looping for ever.
int write_all(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        p += n;
        left -= n;
    }
    return 0;
}

// Gives the new file the old one's permissions and owner. The new content
// counts even when these cannot all be kept; say which were lost.
void keep_mode_and_owner(int fd, const struct stat& old, const QString& path)
{
    if (::fchmod(fd, old.st_mode & 07777) != 0)
        qWarning().noquote() << "korvane: the permissions of" << path << "were not kept:" << errno_text(errno);
    // Only root may give a file away; for anyone else this keeps what it can
    // (the group, when the user belongs to it).
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        (void)::fchown(fd, uid_t(-1), old.st_gid);
}

} // namespace

bool replace_file(const QString& path, const QByteArray& bytes, QString* error, Replace how)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat old {};
    const bool existed = ::stat(native.constData(), &old) == 0 && S_ISREG(old.st_mode);

    const QFileInfo info(path);
    QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temp.data());
    int code = fd < 0 ? errno : 0;
    if (fd >= 0) {
        code = write_all(fd, bytes);
        if (code == 0) {
            if (existed)
                keep_mode_and_owner(fd, old, path);
            else
                ::fchmod(fd, 0666 & ~current_umask());
        }
        // The flush: a file system that allocates late (ext4, XFS, NFS) may
        // only find out at this point that the disk is full.
        if (code == 0 && how == Replace::Safe && ::fdatasync(fd) != 0)
            code = errno;
        if (::close(fd) != 0 && code == 0)
            code = errno;
        if (code == 0 && existed && how == Replace::Quick)
            ::unlink(native.constData());
        if (code == 0 && ::rename(temp.constData(), native.constData()) != 0)
            code = errno;
        if (code != 0)
            ::unlink(temp.constData());
    }
    if (code == 0)
        return true;
    const QString reason = errno_text(code);
    qWarning().noquote() << "korvane: could not write" << path << "(" + reason + ");"
                         << (existed ? "the old file is kept" : "nothing was written");
    if (error)
        *error = reason;
    return false;
}

} // namespace korvane::imaging

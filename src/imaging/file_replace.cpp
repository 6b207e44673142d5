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

bool write_all(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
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
    if (fd < 0) {
        if (error)
            *error = errno_text(errno);
        return false;
    }
    bool ok = write_all(fd, bytes);
    int code = ok ? 0 : errno;
    if (ok) {
        if (existed) {
            // The new content counts even when the old file's details cannot
            // all be kept; say which were lost.
            if (::fchmod(fd, old.st_mode & 07777) != 0)
                qWarning().noquote() << "Problem: the permissions of" << path << "were not kept:" << errno_text(errno);
            // Only root may give a file away; for anyone else this keeps what
            // it can (the group, when the user belongs to it).
            if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
                (void)::fchown(fd, uid_t(-1), old.st_gid);
            const struct timespec times[2] = {old.st_atim, old.st_mtim};
            if (::futimens(fd, times) != 0)
                qWarning().noquote() << "Problem: the times of" << path << "were not kept:" << errno_text(errno);
        } else {
            ::fchmod(fd, 0666 & ~current_umask());
        }
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && existed && how == Replace::Quick)
        ::unlink(native.constData());
    if (ok && ::rename(temp.constData(), native.constData()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temp.constData());
        if (error)
            *error = errno_text(code);
    }
    return ok;
}

} // namespace korvane::imaging

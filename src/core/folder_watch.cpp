#include "core/folder_watch.h"

#include <QFile>

#include <cerrno>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace korvane::core {

namespace {

constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE
    | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

bool sees_every_change_of_type(long type)
{
    switch (static_cast<unsigned long>(type) & 0xFFFFFFFFul) {
    case 0x6969:     // NFS
    case 0x517B:     // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x65735546: // FUSE (sshfs, rclone, …)
    case 0x01021997: // 9P
    case 0x00C36400: // Ceph
    case 0x5346414F: // AFS
    case 0x6B414653: // kAFS
    case 0x73757245: // Coda
    case 0x564C:     // NCP
    case 0x0BD00BD0: // Lustre
    case 0x47504653: // GPFS
    case 0x7461636F: // OCFS2
    case 0x01161970: // GFS2
    case 0x13661366: // OrangeFS
        return false;
    default:
        return true;
    }
}

bool sees_every_change(int fd)
{
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 && sees_every_change_of_type(long(fs.f_type));
}

bool sees_every_change(const QString& path)
{
    struct statfs fs;
    return ::statfs(QFile::encodeName(path).constData(), &fs) == 0 && sees_every_change_of_type(long(fs.f_type));
}

FolderWatch::~FolderWatch()
{
    close_fd();
}

void FolderWatch::close_fd()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_whole = false;
}

void FolderWatch::restart()
{
    // A new descriptor drops every old watch at once, and with them the
    // folders that left the site since.
    close_fd();
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_whole = m_fd >= 0;
}

bool FolderWatch::add(const QString& folder)
{
    if (m_fd < 0 || !m_whole)
        return false;
    if (!sees_every_change(folder) || ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), kEvents) < 0) {
        m_whole = false;
        return false;
    }
    return true;
}

bool FolderWatch::changed()
{
    if (m_fd < 0 || !m_whole)
        return true;
    bool any = false;
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            // The events themselves do not matter: any of them (an overflow
            // of the queue included) means the folders must be read again.
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return any;
        // Nothing more can be learnt from this descriptor.
        m_whole = false;
        return true;
    }
}

} // namespace korvane::core

#include "core/folder_watch.h"

#include <QFile>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace korvane::core {

namespace {

constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE
    | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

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
    if (::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), kEvents) < 0) {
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

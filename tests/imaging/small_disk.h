#pragma once

// A real, small tmpfs for tests of what a full disk does to our files.
// Mounting needs root (or CAP_SYS_ADMIN); without it the test says so and is
// skipped.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace korvane::test {

class SmallDisk {
public:
    // A tmpfs of `kib` KiB mounted on a fresh temporary folder.
    explicit SmallDisk(int kib = 256)
    {
        const QByteArray where = QFile::encodeName(m_dir.path());
        const std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
        if (::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            m_mounted = true;
        else
            m_why = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + ")";
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& why() const { return m_why; }
    QString path() const { return m_dir.path(); }
    QString path(const QString& rel) const { return m_dir.path() + u'/' + rel; }

    // Takes every free byte with one hidden file, so that the next write of
    // any size fails with ENOSPC. Returns false if the disk did not fill.
    bool fill()
    {
        const int fd = ::open(QFile::encodeName(path(".filler")).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'f');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        const bool full = errno == ENOSPC;
        // Smaller pieces take what a page-sized write could not.
        while (::write(fd, block.constData(), 1) > 0) {
        }
        ::close(fd);
        return full;
    }
    // Gives the space back.
    void release() { QFile::remove(path(".filler")); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    std::string m_why;
};

} // namespace korvane::test

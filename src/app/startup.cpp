#include "app/startup.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace korvane::app {

namespace {

QString xdg(const char* variable, const char* fallback)
{
    const QString v = qEnvironmentVariable(variable);
    return v.isEmpty() ? QDir::homePath() + QLatin1String(fallback) : v;
}

QString desktop_exec(const QString& programPath)
{
    return u'"' + programPath + u'"';
}

} // namespace

QString folder_entry_path()
{
    return xdg("XDG_DATA_HOME", "/.local/share") + QStringLiteral("/applications/korvane-server.desktop");
}

QString autostart_entry_path()
{
    return xdg("XDG_CONFIG_HOME", "/.config") + QStringLiteral("/autostart/korvane.desktop");
}

bool CreateRegistryKey(const QString& file, const QString& contents, QString* error)
{
    const bool existed = QFileInfo::exists(file);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(contents.toUtf8()) < 0 || !out.commit()) {
        if (error)
            *error = QStringLiteral("Unable to open the key.");
    }
    return existed;
}

QStringList basereg(const QString& programPath)
{
    QStringList errors;
    QString error;
    CreateRegistryKey(folder_entry_path(),
                      QStringLiteral("[Desktop Entry]\nType=Application\nName=korvane server\n"
                                     "Comment=Serve this computer's webcam and web site\nExec=%1\n"
                                     "MimeType=inode/directory;\nNoDisplay=true\nTerminal=false\n")
                          .arg(desktop_exec(programPath)),
                      &error);
    if (!error.isEmpty())
        errors << error;
    error.clear();
    CreateRegistryKey(autostart_entry_path(),
                      QStringLiteral("[Desktop Entry]\nType=Application\nName=Korvane\n"
                                     "Comment=Webcam server\nExec=%1\nTerminal=false\n"
                                     "X-GNOME-Autostart-enabled=true\n")
                          .arg(desktop_exec(programPath)),
                      &error);
    if (!error.isEmpty())
        errors << error;
    return errors;
}

SingleInstance::SingleInstance(const QString& home)
{
    // Headless boxes often have no XDG_RUNTIME_DIR; the temporary folder
    // does as well for a lock file.
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        dir = QDir::tempPath();
    const QByteArray key = QCryptographicHash::hash(home.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    m_path = dir + QStringLiteral("/korvane-") + QString::fromLatin1(key) + QStringLiteral(".lock");
}

SingleInstance::~SingleInstance()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SingleInstance::acquire()
{
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return true; // no runtime folder to lock in: let this copy run
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

} // namespace korvane::app

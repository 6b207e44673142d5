#include "app/startup.h"

#include "imaging/file_replace.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// One argument of an Exec key, before the key file's string escapes.
QString exec_argument(const QString& arg, bool alwaysQuote)
{
    static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = alwaysQuote || arg.isEmpty();
    for (QChar c : arg)
        quote = quote || kReserved.contains(c);
    QString out;
    if (quote)
        out += u'"';
    for (QChar c : arg) {
        if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            out += u'\\';
        if (c == u'%')
            out += u'%'; // a literal percent sign, not a field code
        out += c;
    }
    if (quote)
        out += u'"';
    return out;
}

} // namespace

QString desktop_exec(const QString& program, const QStringList& arguments)
{
    QString line = exec_argument(program, true);
    for (const QString& arg : arguments)
        line += u' ' + exec_argument(arg, false);
    // The value is a string of the key file, whose escapes are undone
    // before the quoting is read.
    QString value;
    for (QChar c : line) {
        switch (c.unicode()) {
        case '\\': value += QStringLiteral("\\\\"); break;
        case '\n': value += QStringLiteral("\\n"); break;
        case '\t': value += QStringLiteral("\\t"); break;
        case '\r': value += QStringLiteral("\\r"); break;
        default: value += c;
        }
    }
    return value;
}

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
    // Through a temporary and a rename with every step checked: a full disk
    // keeps the old entry rather than leaving an empty one.
    if (!imaging::replace_file(file, contents.toUtf8())) {
        if (error)
            *error = QStringLiteral("Unable to open the key.");
    }
    return existed;
}

QStringList basereg(const QString& programPath, const QStringList& arguments)
{
    const QString exec = desktop_exec(programPath, arguments);
    QStringList errors;
    QString error;
    CreateRegistryKey(folder_entry_path(),
                      QStringLiteral("[Desktop Entry]\nType=Application\nName=korvane server\n"
                                     "Comment=Serve this folder, with the webcam, on the web\nExec=%1 %f\n"
                                     "Icon=korvane\nMimeType=inode/directory;\nNoDisplay=true\nTerminal=false\n")
                          .arg(exec),
                      &error);
    if (!error.isEmpty())
        errors << error;
    error.clear();
    CreateRegistryKey(autostart_entry_path(),
                      QStringLiteral("[Desktop Entry]\nType=Application\nName=Korvane\n"
                                     "Comment=Webcam server\nExec=%1\nIcon=korvane\nTerminal=false\n"
                                     "X-GNOME-Autostart-enabled=true\n")
                          .arg(exec),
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

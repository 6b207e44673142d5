/*
 * Finds the program's home folder from the command line, the environment or the user's home
 * folder, and makes sure it exists as a folder.
 */
#include "core/home.h"

#include <QDir>
#include <QFileInfo>

namespace korvane::core {

QString resolve_home(const QString& fromCommandLine)
{
    QString home = fromCommandLine;
    if (home.isEmpty())
        home = qEnvironmentVariable("KORVANE_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/Korvane");
    // A relative name is taken against the current working directory, and cleanPath folds "." and
    // "..": "a/../b" gives "<cwd>/b".
    return QDir::cleanPath(QDir(home).absolutePath());
}

bool ensure_home(const QString& home, QString* error)
{
    QFileInfo info(home);
    if (info.exists() && !info.isDir()) {
        if (error)
            *error = QStringLiteral("%1 exists and is not a folder").arg(home);
        return false;
    }
    if (!info.exists() && !QDir().mkpath(home)) {
        if (error)
            *error = QStringLiteral("cannot create the home folder %1").arg(home);
        return false;
    }
    return true;
}

} // namespace korvane::core

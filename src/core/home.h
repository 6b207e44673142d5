#pragma once

#include <QString>

namespace korvane::core {

// The program's home folder: `--home DIR`, else $KORVANE_HOME, else
// ~/Korvane. Everything the program writes next to itself (snapshots, the
// served tree, recordings) lives here, since the executable's own folder is
// not writable on Linux.
QString resolve_home(const QString& fromCommandLine);

// Creates the home folder when missing. Returns false (and the reason) when
// it cannot be created or is not a folder.
bool ensure_home(const QString& home, QString* error);

inline QString site_root(const QString& home) { return home + QStringLiteral("/YourWebSite"); }

// Joins a home-relative name; "qelta.jpg" -> "<home>/qelta.jpg".
inline QString home_file(const QString& home, const QString& name) { return home + u'/' + name; }

} // namespace korvane::core

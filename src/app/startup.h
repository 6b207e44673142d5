#pragma once

#include <QString>
#include <QStringList>

namespace korvane::app {

// Writes one desktop entry file (the Linux form of a registry key with its
// value). Returns true when the file existed before the call; `error` gets
// "Unable to open the key." when it could not be written.
bool CreateRegistryKey(const QString& file, const QString& contents, QString* error);

// The two entries written at every start: the folder verb (a desktop entry
// for folders, so "korvane server" appears in the file manager's "Open with")
// and the start at log-on (an autostart entry). (French-style name: "base
// registry".) Both start `programPath` with `arguments` (the --home and
// --port the user gave), so that a program started from them serves the same
// folder on the same port; the folder entry also passes the folder chosen
// (%f), which that program serves. Returns the error texts.
QStringList basereg(const QString& programPath, const QStringList& arguments = {});

// The value of an Exec key that runs `program` with `arguments`: each
// argument quoted where the desktop entry rules ask for it ('"', '`', '$'
// and '\' escaped inside the quotes, '%' doubled), then the key file's own
// string escapes applied.
QString desktop_exec(const QString& program, const QStringList& arguments);

// Paths of the two entries, following the XDG base directories.
QString folder_entry_path();
QString autostart_entry_path();

// Keeps a second copy with the same home folder from running: an advisory
// lock on a file in the runtime folder, released by the system when the
// process ends in any way.
class SingleInstance {
public:
    explicit SingleInstance(const QString& home);
    ~SingleInstance();
    // False when another copy holds the lock.
    bool acquire();

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace korvane::app

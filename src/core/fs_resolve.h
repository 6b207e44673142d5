#pragma once

#include <QString>
#include <QtGlobal>

#include <sys/stat.h>
#include <QStringView>

#include <string>
#include <utility>
#include <vector>

namespace korvane::core {

enum class PathKind { Missing, File, Folder, Other };

// What tells one state of a file from another: any write, truncation, change
// of mode or replacement changes at least one of these (the change time is set
// by the system at every such change and cannot be set back by a program).
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const struct stat& st);

struct ResolvedPath {
    // Native path: the base, then each component with the spelling found on
    // disk (or as asked, from the first component that does not exist).
    QString native;
    PathKind kind = PathKind::Missing;
    // False when the relative path tried to leave the base ("..", NUL bytes,
    // a symbolic link pointing outside): such a path is treated as missing.
    bool safe = true;
    // For a file, from the same look that found its kind.
    FileStamp stamp;
    // Whether a symbolic link was followed on the way.
    bool linked = false;
};

// The steps of earlier resolutions, so that the several lookups one request
// makes ("menu 1", "menu 1\\", "menu 1\\index.html") read each folder once.
// Its answers are as old as its first lookup: clear it when files may have
// changed (the server does at every request).
struct ResolveMemo {
    struct Step {
        QString key; // the base, then the components as asked
        std::string native;
        bool missing;
        bool linked;
    };
    std::vector<Step> steps;
    // Folders read while matching names without regard to case, and the
    // answers of folder_has_file, by native path.
    std::vector<std::pair<std::string, std::vector<std::string>>> listings;
    std::vector<std::pair<std::string, bool>> hasFile;
    void clear()
    {
        steps.clear();
        listings.clear();
        hasFile.clear();
    }
};

// Resolves `relative` (components separated by '\' or '/', empty components
// ignored) under `base`, matching each name without regard to case, as the
// file system the program was written for did: "menu 1" finds "Menu 1". An
// exact match wins over a case-insensitive one.
ResolvedPath resolve_ci(const QString& base, QStringView relative, ResolveMemo* memo = nullptr);

// True when `relative` ends with a separator and names a folder that holds at
// least one ordinary file (such a path counted as an existing file for the
// original directory search).
bool folder_has_file(const QString& nativeFolder, ResolveMemo* memo = nullptr);

PathKind path_kind(const QString& native);

} // namespace korvane::core

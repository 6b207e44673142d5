/*
 * Maps request paths onto the disk one component at a time, matching names without regard to case,
 * and reports the kind and stamp of what it finds. resolve_ci tries each exact name with lstat
 * before listing the folder through find_ci. A ResolveMemo, when given, caches prefix steps,
 * folder listings and folder_has_file answers, so repeated lookups in one request read each folder
 * once. Paths using "..", holding NUL, or passing a link that leads outside the base come back
 * unsafe.
 */
#include "core/fs_resolve.h"

#include <QFile>

#include <dirent.h>
#include <limits.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

namespace korvane::core {

namespace {

PathKind kind_from(const struct stat& st)
{
    if (S_ISREG(st.st_mode))
        return PathKind::File;
    if (S_ISDIR(st.st_mode))
        return PathKind::Folder;
    return PathKind::Other;
}

// stat follows links, so the kind is that of the target. A failing stat, for any reason, reads as
// Missing.
PathKind kind_of(const std::string& p, FileStamp* stamp = nullptr)
{
    struct stat st;
    if (::stat(p.c_str(), &st) != 0)
        return PathKind::Missing;
    if (stamp)
        *stamp = stamp_of(st);
    return kind_from(st);
}

// A name as the file system takes it, the bytes QFile::encodeName gives:
// plain ASCII, the usual case on the request path, is copied as it is.
std::string name_bytes(QStringView name)
{
    std::string out(static_cast<size_t>(name.size()), '\0');
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        // Any non-ASCII character hands the whole name to encodeName. "menu 1" is copied byte for
        // byte.
        if (c >= 0x80)
            return QFile::encodeName(name.toString()).toStdString();
        out[static_cast<size_t>(i)] = static_cast<char>(c);
    }
    return out;
}

// The text of a path read back from the file system, as QFile::decodeName.
QString name_text(const std::string& bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return QFile::decodeName(QByteArray::fromStdString(bytes));
    // All-ASCII bytes read the same in Latin-1 and in the file name encoding, so the cheaper
    // conversion gives the same text.
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The names of `dir` but "." and "..", in the order the folder gives them.
std::vector<std::string> folder_names(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent* e = ::readdir(d)) {
        // Skips exactly "." and "..". Other dot names, such as ".hidden", are kept.
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

// Finds a directory entry of `dir` equal to `name` without regard to case.
bool find_ci(const std::string& dir, const QString& name, std::string* found, ResolveMemo* memo)
{
    std::vector<std::string> own;
    const std::vector<std::string>* names = nullptr;
    // Listings are found by exact folder bytes, and at most 32 are kept. After that, each uncached
    // folder is listed afresh into a local vector.
    if (memo) {
        for (const auto& [folder, list] : memo->listings)
            if (folder == dir) {
                names = &list;
                break;
            }
        if (!names && memo->listings.size() < 32) {
            memo->listings.emplace_back(dir, folder_names(dir));
            names = &memo->listings.back().second;
        }
    }
    if (!names) {
        own = folder_names(dir);
        names = &own;
    }
    // When several names differ only in case, such as "Menu" and "MENU", the first in directory
    // order wins.
    for (const std::string& n : *names)
        if (QString::fromUtf8(n).compare(name, Qt::CaseInsensitive) == 0) {
            *found = n;
            return true;
        }
    return false;
}

bool inside(const std::string& base, const std::string& path)
{
    char rb[PATH_MAX], rp[PATH_MAX];
    // Both sides are resolved through every link first. A path that cannot be resolved counts as
    // outside.
    if (!::realpath(base.c_str(), rb) || !::realpath(path.c_str(), rp))
        return false;
    const size_t n = strlen(rb);
    // A prefix alone is not enough. With base "/srv/a", "/srv/ab" fails because the next character
    // is neither the end nor '/'. A base of "/" holds everything.
    return strncmp(rb, rp, n) == 0 && (rp[n] == 0 || rp[n] == '/' || (n == 1 && rb[0] == '/'));
}

} // namespace

FileStamp stamp_of(const struct stat& st)
{
    FileStamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    // Times are kept in nanoseconds, so two writes within the same second still give different
    // stamps.
    s.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

PathKind path_kind(const QString& native)
{
    return kind_of(QFile::encodeName(native).toStdString());
}

ResolvedPath resolve_ci(const QString& base, QStringView relative, ResolveMemo* memo)
{
    ResolvedPath out;
    // The base is one of two folders, asked for at every request.
    thread_local QString lastBase;
    thread_local std::string lastBaseBytes;
    if (base != lastBase) {
        lastBase = base;
        lastBaseBytes = name_bytes(base);
    }
    const std::string& baseBytes = lastBaseBytes;
    // cur holds the bytes of the path found so far, starting at the base.
    std::string cur = baseBytes;
    bool missing = false;
    bool linked = false;
    // The last component's own lstat: when it is not a link it already says
    // what stat would, and saves a second look at the same name.
    struct stat last;
    bool haveLast = false;
    // The key grows by each component as asked, e.g. base + "/menu 1" + "/index.html". A prefix
    // resolved by an earlier lookup is then found again.
    QString key;
    if (memo) {
        key.reserve(base.size() + relative.size() + 1);
        key += base;
    }
    qsizetype i = 0;
    const qsizetype n = relative.size();
    while (i < n) {
        qsizetype j = i;
        while (j < n && relative[j] != u'\\' && relative[j] != u'/')
            ++j;
        const QStringView comp = relative.mid(i, j - i);
        // i jumps past the separator, so a trailing separator yields no further component.
        i = j + 1;
        // "a//./b" resolves as "a/b".
        if (comp.isEmpty() || comp == u".")
            continue;
        // ".." is refused rather than resolved. native is set to the base, and kind stays Missing.
        if (comp == u".." || comp.contains(QChar(0))) {
            out.safe = false;
            out.native = base;
            return out;
        }
        if (memo) {
            key += u'/';
            key += comp;
            const auto known = std::find_if(memo->steps.begin(), memo->steps.end(),
                                            [&](const ResolveMemo::Step& s) { return s.key == key; });
            if (known != memo->steps.end()) {
                cur = known->native;
                missing = known->missing;
                linked = known->linked;
                // A memo hit carries no stat, so the final kind comes from a fresh stat of cur.
                haveLast = false;
                continue;
            }
        }
        std::string next = cur;
        next += '/';
        // The exact spelling is tried first. The folder is listed only when lstat fails.
        next += name_bytes(comp);
        haveLast = false;
        if (!missing) {
            struct stat st;
            if (::lstat(next.c_str(), &st) == 0) {
                // lstat does not follow a link, so a link's own stat cannot stand for its target.
                // haveLast stays false, and the later stat follows the link.
                linked |= S_ISLNK(st.st_mode);
                haveLast = !S_ISLNK(st.st_mode);
            } else {
                std::string found;
                if (find_ci(cur, comp.toString(), &found, memo)) {
                    next = cur + '/' + found;
                    // If the listed name can no longer be lstat-ed, cur still uses it and missing
                    // stays false. The final stat decides the kind.
                    if (::lstat(next.c_str(), &st) == 0) {
                        linked |= S_ISLNK(st.st_mode);
                        haveLast = !S_ISLNK(st.st_mode);
                    }
                } else {
                    // From here on, components are appended as asked, without lookups.
                    missing = true;
                }
            }
            if (haveLast)
                last = st;
        }
        cur = std::move(next);
        // Only the first 64 steps are kept.
        if (memo && memo->steps.size() < 64)
            memo->steps.push_back({key, cur, missing, linked});
    }
    out.native = name_text(cur);
    out.linked = linked;
    // A missing path returns kind Missing and the default stamp, whose size is -1.
    if (missing)
        return out;
    if (haveLast) {
        out.kind = kind_from(last);
        out.stamp = stamp_of(last);
    } else {
        // After a link or a memo hit, the path is stat-ed directly, which follows links.
        out.kind = kind_of(cur, &out.stamp);
    }
    // A symbolic link inside the served tree may point anywhere; only follow
    // it when its target stays under the base.
    if (linked && out.kind != PathKind::Missing && !inside(baseBytes, cur)) {
        out.safe = false;
        out.kind = PathKind::Missing;
    }
    return out;
}

bool folder_has_file(const QString& nativeFolder, ResolveMemo* memo)
{
    const std::string dir = QFile::encodeName(nativeFolder).toStdString();
    // Answers are found by exact folder bytes, and at most 32 are kept.
    if (memo)
        for (const auto& [folder, answer] : memo->hasFile)
            if (folder == dir)
                return answer;
    DIR* d = ::opendir(dir.c_str());
    bool found = false;
    if (d) {
        while (dirent* e = ::readdir(d)) {
            // Every name starting with a dot is skipped, "." and ".." among them.
            if (e->d_name[0] == '.')
                continue; // hidden files are not ordinary files
            // stat follows links, so a link to an ordinary file counts as a file.
            if (kind_of(dir + '/' + e->d_name) == PathKind::File) {
                found = true;
                break;
            }
        }
        ::closedir(d);
    }
    if (memo && memo->hasFile.size() < 32)
        memo->hasFile.emplace_back(dir, found);
    return found;
}

} // namespace korvane::core

#pragma once

#include <QString>

namespace korvane::core {

// Tells whether anything changed in a set of folders since it was last
// asked: an entry added, removed or renamed, a file written or its attributes
// changed, a folder itself moved or removed. Built on inotify, read without
// waiting, so asking costs one system call and needs no event loop.
//
// When a folder cannot be watched (the watch limit, a folder gone meanwhile),
// changed() answers true until the next restart(), so a caller that rebuilds
// on change simply rebuilds every time.
// Whether this machine's kernel sees every change of the files on a file
// system: not so on network file systems and FUSE, where another machine or
// a daemon changes them. There a watch misses changes and a stat may answer
// from a cache of attributes, so nothing is kept on the strength of either.
bool sees_every_change(int fd);
bool sees_every_change(const QString& path);
// The same for a file system type as statfs gives it.
bool sees_every_change_of_type(long type);

class FolderWatch {
public:
    FolderWatch() = default;
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Forgets every folder watched so far and starts a new set.
    void restart();
    // Adds `folder` to the set; a folder already in it costs nothing more.
    // A folder whose changes cannot all be seen (see sees_every_change) is
    // not added: the set is not whole then.
    // Watch a folder before reading it: a change made after the read is then
    // seen by the next changed().
    bool add(const QString& folder);
    // True when something changed in the set since the last call, or the set
    // is not whole. Consumes what it has seen.
    bool changed();

private:
    void close_fd();

    int m_fd = -1;
    bool m_whole = false;
};

} // namespace korvane::core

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
class FolderWatch {
public:
    FolderWatch() = default;
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Forgets every folder watched so far and starts a new set.
    void restart();
    // Adds `folder` to the set; a folder already in it costs nothing more.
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

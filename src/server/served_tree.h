#pragma once

#include "core/fs_resolve.h"

#include <QString>

#include <optional>
#include <vector>

namespace korvane::server {

// A path as the request handling builds it: which folder it hangs from and
// the rest with backslash separators, lower-cased from the request. Keeping
// the base apart means no request text can move a path out of its folder.
struct VPath {
    enum Base { Root, Home };
    Base base = Root;
    QString rel;

    // The text shown in the connection log.
    QString display(const QString& home, const QString& root) const;
};

// The served folder `YourWebSite` and the home folder it lives in, with the
// questions the request handling asks of them.
class ServedTree {
public:
    ServedTree(QString home, QString root);

    const QString& home() const { return m_home; }
    const QString& root() const { return m_root; }

    // Answers for the same path within one request come from a small memo:
    // mapping and typing ask about the same few paths several times.
    core::ResolvedPath resolve(const VPath& p) const;
    // Forgets the memo; called as each request starts.
    void beginRequest() const
    {
        m_memo.clear();
        m_steps.clear();
    }
    // As the original directory search saw it: an ordinary file, or a folder
    // named with a final separator that holds at least one file.
    bool isFile(const VPath& p) const;
    bool isFolder(const VPath& p) const;

    // Creates the root and its sample folders when the root does not exist.
    // Returns true when it created them (a first run).
    bool createDefaultTree() const;

private:
    QString m_home;
    QString m_root;
    struct Memo {
        VPath::Base base;
        QString rel;
        core::ResolvedPath result;
        // For a folder: whether it holds a file, once asked.
        mutable std::optional<bool> holdsFile = std::nullopt;
    };
    const Memo& memo(const VPath& p) const;
    mutable std::vector<Memo> m_memo;
    mutable core::ResolveMemo m_steps;
};

} // namespace korvane::server

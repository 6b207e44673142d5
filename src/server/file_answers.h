#pragma once

#include "core/folder_watch.h"
#include "core/fs_resolve.h"
#include "server/responder.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvane::server {

// The request line of `request` ("GET /... HTTP/1.x") when everything the
// mapping of a GET reads of the request, but for the Referer, lies in that
// line: the method, the path, the stream check. A request whose first bytes
// could be read as another method, whose path holds a query or an escaped
// accented letter (which the mapping replaces across the whole request), or
// whose line is long or has control characters gets nothing.
std::optional<std::string_view> repeatable_line(std::string_view request);

// Whole answers of small plain files by request line: a file asked for
// again and again is answered without mapping its request anew.
//
// Where a request line leads depends on the folders on its way (a name is
// matched without regard to case, so a new name can take its place) and on
// the file itself. Every folder from the base down to the file is watched
// before the answer is kept, and any change in one of them drops every
// answer; the file's stamp is checked at each use, which also sees a change
// made through a hard link elsewhere. Paths through a symbolic link, and
// answers that depended on the Referer, are not kept.
class FileAnswers {
public:
    struct Known {
        QByteArray answer;
        QString display; // the path as the connection log shows it
    };

    // The answer kept for `line`, if the file is still as it was.
    const Known* find(std::string_view line);
    // Keeps the answer given for `line`: `kept`, found under the base folder
    // `base`, shown as `display`.
    void keep(std::string_view line, const QString& base, const KeptFile& kept, const QString& display);
    void clear();

    std::size_t size() const { return m_entries.size(); }

    static constexpr std::size_t kMaxLine = 1000;
    static constexpr std::size_t kMaxEntries = 4096;
    static constexpr std::size_t kMaxBytes = 8 * 1024 * 1024;

private:
    struct Entry {
        std::string native;
        core::FileStamp stamp;
        Known known;
        std::size_t bytes = 0;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> m_entries;
    core::FolderWatch m_watch;
    std::size_t m_bytes = 0;
};

} // namespace korvane::server

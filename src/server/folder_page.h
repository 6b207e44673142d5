#pragma once

#include <QString>

namespace korvane::server {

// At most this many files are listed in one table or plain list.
inline constexpr int kMaxListedFiles = 5000;

// The folder page: a red title bar with a refresh button, the sub-folders
// with links, then the files with their sizes. `displayPath` is the folder as
// the request named it (its last component is the page's title), `folder`
// the native folder to read, `base` the address every link starts with.
// `currentIp` names the public address of the refresh link.
QString repertoire(const QString& displayPath, const QString& folder, QString base, const QString& currentIp);

// The table of ordinary files of `folder`.
QString lister_fichiers(const QString& folder, QString base);

// One line per file for programs: address, "@", size, "@toto", line feed.
QString lister_fichiers_nobrowser(const QString& folder, QString base);

} // namespace korvane::server

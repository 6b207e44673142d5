#pragma once

#include <QString>

namespace korvane::server {

// At most this many files are listed in one table or plain list.
inline constexpr int kMaxListedFiles = 5000;

// The folder page ("directory"): a red title bar with a refresh button, the sub-folders
// with links, then the files with their sizes. `displayPath` is the folder as
// the request named it (its last component is the page's title), `folder`
// the native folder to read, `base` the address every link starts with.
// `currentIp` and `port` name the public address of the refresh link: the
// port the server listens on, so the link leads back to this server.
QString repertoire(const QString& displayPath, const QString& folder, QString base, const QString& currentIp,
                   quint16 port = 801);

// The table of ordinary files of `folder` ("list files").
QString lister_fichiers(const QString& folder, QString base);

// The plain file list for programs ("list files, no browser"), one line per
// file: address, "@", size, "@toto", line feed.
QString lister_fichiers_nobrowser(const QString& folder, QString base);

} // namespace korvane::server

#pragma once

#include <QByteArray>
#include <QByteArrayView>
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
//
// The page is built as the network carries it: Windows-1252 bytes, a
// character without a byte there being '?'. The folder is read once.
QByteArray repertoire_ansi(const QString& displayPath, const QString& folder, QString base, const QString& currentIp,
                           quint16 port = 801);

// True when `folder` holds an ordinary file that is not hidden (a symbolic
// link to one counts). Listings are kept between requests while the folder
// stays as it was, and this answer comes from the same listing.
bool folder_holds_file(const QString& folder);

// The table of ordinary files of `folder` ("list files"), in Windows-1252.
QByteArray lister_fichiers_ansi(const QString& folder, QString base);

// The plain file list for programs ("list files, no browser"), one line per
// file: address, "@", size, "@toto", line feed; in Windows-1252.
QByteArray lister_fichiers_nobrowser_ansi(const QString& folder, QString base);

// The whole answers as sent, in one buffer of their exact size: the header
// block of an HTML answer, then for the folder page `before`, the page and
// `after` (the frame the responder puts around pages).
QByteArray repertoire_answer(const QString& displayPath, const QString& folder, const QString& base,
                             const QString& currentIp, quint16 port, QByteArrayView before, QByteArrayView after);
QByteArray lister_fichiers_nobrowser_answer(const QString& folder, QString base);

// The same three as text: the bytes above read back as Windows-1252.
QString repertoire(const QString& displayPath, const QString& folder, QString base, const QString& currentIp,
                   quint16 port = 801);
QString lister_fichiers(const QString& folder, QString base);
QString lister_fichiers_nobrowser(const QString& folder, QString base);

} // namespace korvane::server

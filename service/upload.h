#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane::service {

// The three fields the program posts, each hexadecimal text of the bytes
// (the picture, the remote folder such as "\CDROM\webcams\webcams_upload\",
// the remote file name "login.jpg").
struct UploadForm {
    QByteArray content;
    QByteArray remotePath;
    QByteArray remoteFileName;
};

inline constexpr qsizetype kMaxPicture = 1024 * 1024;
// Two hexadecimal digits a byte, the two names and the field names.
inline constexpr qsizetype kMaxUploadBody = 2 * kMaxPicture + 4096;

enum class UploadRefusal { None, BadForm, TooLarge, NotJpeg, BadPath, BadName, UnknownLogin, WriteFailed };
const char* refusal_text(UploadRefusal r);

// Reads "contenu=HEX&remotepath=HEX&remotefilename=HEX" (application/
// x-www-form-urlencoded, values percent-decoded, then taken as hexadecimal).
std::optional<UploadForm> parse_upload_form(QByteArrayView body, UploadRefusal* why);

// Decoded "%hh" escapes and "+" as a blank (WHATWG URL, form decoding).
// Nothing for a "%" not followed by two hexadecimal digits.
std::optional<QByteArray> percent_decode(QByteArrayView v, bool plusIsSpace);

// Where an upload goes, relative to the data folder: the remote folder's
// parts (split at "\" or "/") then the file name. Every part is 1 to 64
// characters of letters, digits, "_", "-" and "." and never "." or "..";
// at most 8 folders; the name ends in ".jpg" or ".jpeg". Nothing otherwise.
std::optional<QStringList> confined_parts(const QByteArray& remotePath, const QByteArray& fileName, UploadRefusal* why);

// The login a file name belongs to: its name without the extension.
QString login_of_file(const QString& fileName);

// Writes `bytes` to `parts` under `dataDir` through a temporary file and a
// rename, after checking that the folder, symbolic links resolved, is still
// inside `dataDir`. Returns the bytes written, or -1.
qint64 store_picture(const QString& dataDir, const QStringList& parts, const QByteArray& bytes);

// Removes a former picture (a path relative to `dataDir`) and the folders it
// leaves empty, never leaving `dataDir`.
void remove_picture(const QString& dataDir, const QString& relative);

} // namespace korvane::service

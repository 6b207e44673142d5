/*
 * Checks and stores JPEG uploads sent as a form whose three values are percent-encoded
 * hexadecimal. parse_upload_form turns the body into bytes. confined_parts turns the remote folder
 * and file name into path parts that stay under the data folder. store_picture writes the picture
 * there, and remove_picture deletes a stored file and the folders it leaves empty without going
 * above the data folder. A caller runs parse_upload_form, then confined_parts on its path and
 * name, then store_picture; each check reports its reason through an UploadRefusal that
 * refusal_text turns into words.
 */
#include "service/upload.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace korvane::service {
namespace {

// Gives the value of one hexadecimal digit in either case, such as '7' to 7 and 'c' or 'C' to 12;
// -1 for any other character, which both decoders take as a refusal.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two digits make one byte, high digit first: "FFD8" gives the bytes 255 and 216. An odd length or
// any non-digit gives nothing, so a half-decoded value is never returned.
std::optional<QByteArray> hex_decode(const QByteArray& hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    QByteArray out(hex.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const int hi = hex_value(hex[2 * i]);
        const int lo = hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out[i] = char(hi * 16 + lo);
    }
    return out;
}

// Accepts one path part of 1 to 64 characters from letters, digits, '_', '-' and '.', not starting
// with a dot: "a.jpg" passes while "..", ".x" and "a b" fail.
bool part_ok(const QString& p)
{
    if (p.isEmpty() || p.size() > 64 || p == u"." || p == u"..")
        return false;
    for (QChar c : p) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
                        || u == '-' || u == '.';
        if (!ok)
            return false;
    }
    return p.front() != u'.'; // no hidden files either
}

// The slash after root keeps a sibling with a longer name out: "/data2" is not inside "/data".
// Both paths must be in the same form, and the callers pass canonical ones.
bool inside(const QString& dir, const QString& root)
{
    return dir == root || dir.startsWith(root + u'/');
}

} // namespace

const char* refusal_text(UploadRefusal r)
{
    switch (r) {
    case UploadRefusal::None: return "";
    case UploadRefusal::BadForm: return "bad form";
    case UploadRefusal::TooLarge: return "file too large";
    case UploadRefusal::NotJpeg: return "not a JPEG picture";
    case UploadRefusal::BadPath: return "bad remote path";
    case UploadRefusal::BadName: return "bad file name";
    case UploadRefusal::UnknownLogin: return "unknown login";
    case UploadRefusal::WriteFailed: return "not written";
    }
    return "";
}

// Each '%' must be followed by two hexadecimal digits, consumed with it: "a%2Fb" becomes "a/b",
// while "%zz" or a "%4" at the end gives nothing. Other bytes are copied as they are.
std::optional<QByteArray> percent_decode(QByteArrayView v, bool plusIsSpace)
{
    QByteArray out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '%') {
            // Both digits must lie inside the view: with size 3, a '%' at index 0 passes and one
            // at index 1 fails.
            if (i + 2 >= v.size())
                return std::nullopt;
            const int hi = hex_value(v[i + 1]);
            const int lo = hex_value(v[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += char(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<UploadForm> parse_upload_form(QByteArrayView body, UploadRefusal* why)
{
    *why = UploadRefusal::BadForm;
    std::optional<QByteArray> fields[3];
    static const char* names[3] = {"contenu", "remotepath", "remotefilename"};
    qsizetype pos = 0;
    // The <= makes the pair after the last '&' (or the only pair) be read too; an empty pair from
    // "&&" or a trailing '&' is skipped.
    while (pos <= body.size()) {
        qsizetype amp = body.indexOf('&', pos);
        if (amp < 0)
            amp = body.size();
        const QByteArrayView pair = body.sliced(pos, amp - pos);
        pos = amp + 1;
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        const QByteArrayView name = eq < 0 ? pair : pair.first(eq);
        const QByteArrayView value = eq < 0 ? QByteArrayView() : pair.sliced(eq + 1);
        // Unknown names are ignored. A known name is percent-decoded with '+' as a blank, trimmed
        // of surrounding blanks, then read as hexadecimal, and any failure refuses the whole form.
        for (int i = 0; i < 3; ++i) {
            if (name != names[i])
                continue;
            if (fields[i])
                return std::nullopt; // the same field twice: which one to believe?
            const std::optional<QByteArray> text = percent_decode(value, true);
            if (!text)
                return std::nullopt;
            const std::optional<QByteArray> bytes = hex_decode(text->trimmed());
            if (!bytes)
                return std::nullopt;
            fields[i] = *bytes;
        }
    }
    // All three fields must be present, even if empty.
    if (!fields[0] || !fields[1] || !fields[2])
        return std::nullopt;
    // The size limit applies to the decoded bytes and comes before the JPEG test, so an oversized
    // upload is reported as too large whatever it holds.
    if (fields[0]->size() > kMaxPicture) {
        *why = UploadRefusal::TooLarge;
        return std::nullopt;
    }
    // A JPEG starts with SOI and a marker (FF D8 FF); anything else is not a picture.
    if (!fields[0]->startsWith("\xFF\xD8\xFF")) {
        *why = UploadRefusal::NotJpeg;
        return std::nullopt;
    }
    *why = UploadRefusal::None;
    return UploadForm{*fields[0], *fields[1], *fields[2]};
}

std::optional<QStringList> confined_parts(const QByteArray& remotePath, const QByteArray& fileName, UploadRefusal* why)
{
    *why = UploadRefusal::BadPath;
    QStringList parts;
    QByteArray path = remotePath;
    // Backslashes become slashes, so "\A\b\" splits into "A" and "b"; empty pieces from leading,
    // trailing or doubled separators are dropped.
    path.replace('\\', '/');
    for (const QByteArray& raw : path.split('/')) {
        if (raw.isEmpty())
            continue;
        // Read as Latin-1, each byte becomes one character, so any byte outside the allowed set
        // fails part_ok.
        const QString p = QString::fromLatin1(raw);
        if (!part_ok(p))
            return std::nullopt;
        parts << p;
    }
    // Up to 8 folder parts are accepted; an empty path gives no folders and the file goes into the
    // data folder itself.
    if (parts.size() > 8)
        return std::nullopt;
    *why = UploadRefusal::BadName;
    const QString name = QString::fromLatin1(fileName);
    if (!part_ok(name))
        return std::nullopt;
    const QString lower = name.toLower();
    // The extension test ignores case and needs at least one character before it: "x.JPEG" passes,
    // "x.png" fails.
    if (!(lower.endsWith(u".jpg") && lower.size() > 4) && !(lower.endsWith(u".jpeg") && lower.size() > 5))
        return std::nullopt;
    parts << name;
    *why = UploadRefusal::None;
    return parts;
}

// Cuts at the last dot: "login.jpg" gives "login", "a.b.jpg" gives "a.b", and a name without a dot
// is returned whole.
QString login_of_file(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot < 0 ? fileName : fileName.left(dot);
}

qint64 store_picture(const QString& dataDir, const QStringList& parts, const QByteArray& bytes)
{
    // A canonical path is empty when the folder does not exist, which ends the store; the same
    // canonical form is used for every comparison below.
    const QString root = QFileInfo(dataDir).canonicalFilePath();
    if (root.isEmpty() || parts.isEmpty())
        return -1;
    // Every part but the last is a folder, created with its parents if missing.
    const QStringList folders = parts.mid(0, parts.size() - 1);
    const QString folder = folders.isEmpty() ? root : root + u'/' + folders.join(u'/');
    if (!QDir().mkpath(folder))
        return -1;
    // A symbolic link placed under the data folder must not lead a write out of it.
    const QString real = QFileInfo(folder).canonicalFilePath();
    // The check runs after mkpath, on the folder as it really is, so a link in any of its parts is
    // seen.
    if (real.isEmpty() || !inside(real, root))
        return -1;
    const QString target = real + u'/' + parts.back();
    const QFileInfo existing(target);
    // An existing link or non-file, such as a folder, at the target refuses the write; a plain
    // file there is replaced.
    if (existing.isSymLink() || (existing.exists() && !existing.isFile()))
        return -1;
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    const qint64 written = file.write(bytes);
    // A short write or a failed commit returns -1; QSaveFile then drops its temporary file and the
    // earlier picture stays as it was.
    if (written != bytes.size() || !file.commit())
        return -1;
    return written;
}

void remove_picture(const QString& dataDir, const QString& relative)
{
    // An empty relative path means there is no former picture.
    if (relative.isEmpty())
        return;
    const QString root = QFileInfo(dataDir).canonicalFilePath();
    if (root.isEmpty())
        return;
    const QFileInfo info(root + u'/' + relative);
    const QString folder = info.absoluteDir().canonicalPath();
    // The file's folder, links resolved, must lie inside the root, and the file must be a plain
    // file rather than a link, before anything is removed.
    if (folder.isEmpty() || !inside(folder, root) || info.isSymLink() || !info.isFile())
        return;
    QFile::remove(info.absoluteFilePath());
    QDir dir(folder);
    // Walks up from the file's folder, removing each one while rmdir succeeds, which it does only
    // on an empty folder; it stops at the first non-empty folder, at a failed cdUp, or on reaching
    // root, which is never removed.
    while (dir.absolutePath() != root && inside(dir.absolutePath(), root)) {
        const QString name = dir.dirName();
        if (!dir.cdUp() || !dir.rmdir(name))
            break;
    }
}

} // namespace korvane::service

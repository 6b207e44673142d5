#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace korvane::server {

// A name/value pair of a query string or a posted form ("field").
struct Champ {
    QString Nom;    // the field's name
    QString Valeur; // the field's value
};

// At most this many fields ("champs") of one request are kept, as the form
// tables did.
inline constexpr int kMaxChamps = 255;

// "%%" gives "%", "%hh" the Windows-1252 character hh. Nothing when a "%" is
// followed by something that is not two hexadecimal digits: the caller keeps
// what it had.
std::optional<QString> Unescape(QStringView s);
// Every "+" becomes a space, as forms encode spaces.
QString PlusToSpace(QString s);
// Replaces the UTF-8 escapes of the French accented letters (and µ, £) by the
// letters themselves, before the generic decoding runs.
QString convert_accent(QString s);

// Where `needle`, lower-case ASCII, first occurs in `text` at or after
// `from`, in any case; -1 when nowhere. The same answer as QStringView's
// case-insensitive indexOf, without folding every character through the
// Unicode tables: this runs several times on every request.
qsizetype index_nocase(QStringView text, QLatin1String needle, qsizetype from = 0);
inline bool contains_nocase(QStringView text, QLatin1String needle)
{
    return index_nocase(text, needle) >= 0;
}

// Reads the form or query fields (despite its name, not HTTP headers)
// "a=1&b=2" from `text` starting at `start`; names and values
// are unescaped, then '+' becomes a space. `end` bounds the last value.
std::vector<Champ> Headers(QStringView text, qsizetype start);

// Content type for an extension, exact and case-sensitive.
QString MimeType(QStringView ext);

// The fixed header block: status line, server, status, type, length.
QByteArray header_block(QStringView contentType, qint64 length, QStringView status = u"200");

// The framed page (folder pages, POST echo) used while the generated site is
// off; the plain one while it is on.
QString framed_template(QStringView title, QStringView body);
QString plain_template(QStringView body);

inline constexpr char16_t kAppTitle[] = u"Korvane";
inline constexpr char16_t kNotFoundBody[] = u"<p><p><center><b>Sorry, document not found</b></center>";

// The chat page answered for "qeltachat.html".
QString chat_page(QStringView chatServerUrl, QStringView currentIp);

} // namespace korvane::server

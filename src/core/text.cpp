/*
 * Converts between QString and single-byte Windows-1252 text, and also escapes text for HTML and
 * trims spaces. to_ansi and from_ansi read the same 32-entry table for bytes 0x80..0x9F in
 * opposite directions. ansi_byte is the per-character lookup that to_ansi falls back on for
 * non-ASCII input.
 */
#include "core/text.h"

namespace korvane::core {

namespace {
// Code points of bytes 0x80..0x9F in Windows-1252; 0 marks the five unused
// bytes, which map to the C1 control of the same number as Windows does.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};
} // namespace

int ansi_byte(char16_t c)
{
    // Below 0x80 and from 0xA0 to 0xFF the code point equals the byte, e.g. U+00E9 gives 0xE9;
    // only 0x80..0x9F needs the table.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    // Linear scan of the 32 entries. A zero entry matches the C1 control U+0080+i itself, so those
    // bytes round-trip through from_ansi.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c || (kHigh[i] == 0 && c == 0x80 + i))
            return 0x80 + i;
    // No byte for this character, e.g. any code point above 0xFF that is not in the table; to_ansi
    // writes '?' for it.
    return -1;
}

QByteArray to_ansi(QStringView text)
{
    QByteArray out;
    // One byte per UTF-16 unit, so the output is exactly text.size() long; a surrogate pair
    // becomes two '?', since ansi_byte rejects each half.
    out.resize(text.size());
    char* p = out.data();
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        // Pages are mostly ASCII; the table is looked at only for the rest.
        if (u < 0x80) {
            *p++ = static_cast<char>(u);
            continue;
        }
        const int b = ansi_byte(u);
        *p++ = static_cast<char>(b < 0 ? '?' : b);
    }
    return out;
}

QString from_ansi(const char* data, qsizetype size)
{
    // One character per byte, and the loop writes every slot, so the uninitialized buffer ends
    // fully filled.
    QString out(size, Qt::Uninitialized);
    QChar* p = out.data();
    for (qsizetype i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        // A byte whose table entry is zero falls through to the else branch and becomes the C1
        // control with the same number.
        if (b >= 0x80 && b < 0xA0 && kHigh[b - 0x80] != 0)
            *p++ = QChar(kHigh[b - 0x80]);
        else
            *p++ = QChar(b);
    }
    return out;
}

QString from_ansi(const QByteArray& bytes)
{
    return from_ansi(bytes.constData(), bytes.size());
}

QString html_escape(QStringView text)
{
    QString out;
    out.reserve(text.size() + 16);
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

QString trim_spaces(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] == u' ')
        ++b;
    while (e > b && s[e - 1] == u' ')
        --e;
    // Only spaces are stripped from both ends, e.g. "  a b \t" gives "a b \t".
    return s.mid(b, e - b).toString();
}

QString rtrim_spaces(QStringView s)
{
    qsizetype e = s.size();
    while (e > 0 && s[e - 1] == u' ')
        --e;
    return s.left(e).toString();
}

} // namespace korvane::core

#include "site/rtf_writer.h"

#include "core/text.h"
#include "site/rtf_reader.h"

#include <QHash>

#include <cmath>
#include <vector>

namespace korvane::site {

namespace {

class Writer
{
public:
    QByteArray run(const RtfDocument& document, const RtfCharFormat& base);

private:
    int fontIndex(const QString& name);
    int colorIndex(quint32 color);
    void word(const char* name);
    void word(const char* name, long long param);
    void text(QStringView t);
    void switchTo(const RtfCharFormat& f);

    QByteArray m_body;
    // Font names in table order, so a font's index is its position; each is stored with ';'
    // removed, while m_fontIndex is keyed on the name as given.
    QList<QString> m_fonts;
    QHash<QString, int> m_fontIndex;
    // Colours in table order: the colour at position k has index k + 1, because index 0 is the
    // automatic colour.
    std::vector<quint32> m_colors;
    QHash<quint32, int> m_colorIndex;
    // The character format currently in force in the written output, against which switchTo
    // compares.
    RtfCharFormat m_current;
    bool m_needSpace = false; // the last control word needs its delimiter
};

int Writer::fontIndex(const QString& name)
{
    const auto known = m_fontIndex.constFind(name);
    if (known != m_fontIndex.constEnd())
        return *known;
    // A ";" would end the name early in the font table.
    QString clean = name;
    clean.remove(u';');
    const int index = static_cast<int>(m_fonts.size());
    m_fonts.append(clean);
    m_fontIndex.insert(name, index);
    return index;
}

int Writer::colorIndex(quint32 color)
{
    // Index 0 is the automatic colour, which reads back as black (0).
    if (color == 0)
        return 0;
    const auto known = m_colorIndex.constFind(color);
    if (known != m_colorIndex.constEnd())
        return *known;
    // The first non-zero colour gets index 1, the next new one index 2.
    m_colors.push_back(color);
    const int index = static_cast<int>(m_colors.size());
    m_colorIndex.insert(color, index);
    return index;
}

void Writer::word(const char* name)
{
    // The delimiter is deferred: a space is written only if a literal character follows, so "\b"
    // followed by "old" becomes "\b old" rather than the word \bold.
    m_body += '\\';
    m_body += name;
    m_needSpace = true;
}

void Writer::word(const char* name, long long param)
{
    m_body += '\\';
    m_body += name;
    m_body += QByteArray::number(param);
    m_needSpace = true;
}

void Writer::text(QStringView t)
{
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        const char16_t u = c.unicode();
        // A tab becomes \tab; every other character below 0x20, CR and LF included, is dropped.
        if (u == '\t') {
            word("tab");
            continue;
        }
        if (u >= 0x20 && u < 0x80) {
            if (m_needSpace) {
                m_body += ' ';
                m_needSpace = false;
            }
            // Backslash and braces are RTF syntax and need a backslash in front of them.
            if (u == '\\' || u == '{' || u == '}')
                m_body += '\\';
            m_body += static_cast<char>(u);
            continue;
        }
        if (u < 0x20)
            continue;
        const int b = core::ansi_byte(u);
        // A hex escape has a fixed length and needs no delimiter, so the pending space is
        // cancelled.
        if (b >= 0x80 && b <= 0xFF) {
            static constexpr char kHex[] = "0123456789abcdef";
            m_body += "\\'";
            m_body += kHex[b >> 4];
            m_body += kHex[b & 0xF];
            m_needSpace = false;
            continue;
        }
        // \u takes a signed 16-bit number; \uc1 makes readers skip the "?".
        word("u", static_cast<qint16>(u));
        m_body += '?';
        m_needSpace = false;
    }
}

void Writer::switchTo(const RtfCharFormat& f)
{
    const RtfCharFormat& c = m_current;
    // Only properties that differ from m_current produce a word, so consecutive runs of equal
    // format add nothing but their text.
    if (f.font != c.font)
        word("f", fontIndex(f.font));
    if (f.size != c.size)
        word("fs", std::lround(f.size * 2));
    if (f.color != c.color)
        word("cf", colorIndex(f.color));
    if (f.bold != c.bold)
        f.bold ? word("b") : word("b", 0);
    if (f.italic != c.italic)
        f.italic ? word("i") : word("i", 0);
    if (f.underline != c.underline)
        f.underline ? word("ul") : word("ulnone");
    if (f.strike != c.strike)
        f.strike ? word("strike") : word("strike", 0);
    if (f.offset != c.offset) {
        // Half-points in the file; the model counts twips.
        const long long halfPoints = std::lround(f.offset / 10.0);
        if (f.offset > 0)
            word("up", halfPoints == 0 ? 1 : halfPoints);
        else if (f.offset < 0)
            word("dn", halfPoints == 0 ? 1 : -halfPoints);
        else
            word("up", 0);
    }
    m_current = f;
}

QByteArray Writer::run(const RtfDocument& document, const RtfCharFormat& base)
{
    // The first paragraph names its font and size even when they are the
    // defaults, as WordPad does, so that every reader agrees on them; an
    // empty document still carries the editor's format.
    const RtfCharFormat start = document.paragraphs.isEmpty()
            || document.paragraphs.front().runs.isEmpty()
        ? base
        : document.paragraphs.front().runs.front().format;
    // Registering the starting font first makes it index 0, the font that \deff0 names as the
    // default.
    fontIndex(start.font);
    // What a reader assumes before the first word: \plain.
    m_current = RtfCharFormat{};
    m_body += "\\viewkind4\\uc1";
    static const RtfParagraph kEmpty;
    // A model with no paragraphs is written as one empty paragraph (kEmpty), so the body always
    // holds at least one \par.
    const qsizetype count = document.paragraphs.isEmpty() ? 1 : document.paragraphs.size();
    for (qsizetype i = 0; i < count; ++i) {
        const RtfParagraph& para = document.paragraphs.isEmpty() ? kEmpty
                                                                 : document.paragraphs[i];
        // \pard resets paragraph properties such as alignment but not the character format, so
        // m_current carries over from one paragraph to the next.
        word("pard");
        if (i == 0) {
            // Forgetting font and size makes switchTo write \f and \fs for the first paragraph
            // even when they equal the defaults.
            m_current.font.clear();
            m_current.size = -1;
            switchTo(para.runs.isEmpty() ? start : para.runs.front().format);
        }
        switch (para.alignment) {
        case RtfAlignment::Right: word("qr"); break;
        case RtfAlignment::Center: word("qc"); break;
        case RtfAlignment::Justify: word("qj"); break;
        default: break;
        }
        for (const RtfRun& r : para.runs) {
            switchTo(r.format);
            text(r.text);
        }
        word("par");
        m_body += "\r\n";
        // The CRLF itself ends the last control word, so no space is owed after it.
        m_needSpace = false;
    }

    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1036{\\fonttbl";
    for (qsizetype i = 0; i < m_fonts.size(); ++i) {
        out += "{\\f" + QByteArray::number(i) + "\\fnil\\fcharset0 ";
        // Font names go through text() for the same escaping as body text: text() writes into a
        // temporary m_body, and the saved body is restored afterwards.
        const QByteArray saved = m_body;
        m_body.clear();
        m_needSpace = false;
        text(m_fonts[i]);
        out += m_body + ";}";
        m_body = saved;
    }
    out += "}\r\n";
    if (!m_colors.empty()) {
        // The lone ';' is the empty entry 0, the automatic colour. The table is left out when
        // every colour used was 0.
        out += "{\\colortbl ;";
        for (quint32 c : m_colors)
            out += "\\red" + QByteArray::number(c & 0xFF) + "\\green"
                + QByteArray::number((c >> 8) & 0xFF) + "\\blue"
                + QByteArray::number((c >> 16) & 0xFF) + ";";
        out += "}\r\n";
    }
    out += m_body;
    out += "}\r\n";
    return out;
}

} // namespace

QByteArray RtfWriter::write(const RtfDocument& document)
{
    // The reader's defaults, Times New Roman at 12 points, become the format an empty document or
    // an empty first paragraph is written with.
    RtfCharFormat base;
    base.font = RtfReader::defaultFontName();
    base.size = RtfReader::kDefaultSize;
    return Writer().run(document, base);
}

QByteArray RtfWriter::write(const RtfDocument& document, const RtfCharFormat& base)
{
    return Writer().run(document, base);
}

} // namespace korvane::site

#include "site/rtf_to_html.h"

#include "core/text.h"
#include "site/rtf_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvane::site {

namespace {

inline bool isAsciiLetterOrDigit(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

inline bool isAsciiDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

bool keptByEditor(char32_t c)
{
    return c == ' ' || isAsciiLetterOrDigit(c);
}

bool keptAsHtml(char32_t c)
{
    if (c == ' ' || c == '\r' || c == '\n' || isAsciiLetterOrDigit(c))
        return true;
    static constexpr char16_t kMarkup[] = u"<\"';:!^@#&=-+*/.[](){}>?%$,";
    for (char16_t m : kMarkup)
        if (m != 0 && c == m)
            return true;
    return false;
}

bool keptAsText(char32_t c)
{
    return c == ' ' || c == '\r' || c == '\n' || isAsciiLetterOrDigit(c);
}

// The page HTML is several times the size of its text and written a few
// characters at a time; this writes straight into one growing buffer.
class HtmlOut
{
public:
    explicit HtmlOut(qsizetype capacity)
    {
        m_text.resize(std::max<qsizetype>(capacity, 64));
        m_begin = reinterpret_cast<char16_t*>(m_text.data());
        m_pos = m_begin;
        m_end = m_begin + m_text.size();
    }

    HtmlOut& operator+=(QStringView v)
    {
        if (v.isEmpty())
            return *this; // an empty view may have no data at all
        reserve(v.size());
        std::memcpy(m_pos, v.utf16(), static_cast<std::size_t>(v.size()) * sizeof(char16_t));
        m_pos += v.size();
        return *this;
    }
    HtmlOut& operator+=(char16_t c)
    {
        reserve(1);
        *m_pos++ = c;
        return *this;
    }
    HtmlOut& operator+=(QChar c) { return *this += c.unicode(); }

    QString take()
    {
        m_text.truncate(m_pos - m_begin);
        return std::move(m_text);
    }

private:
    void reserve(qsizetype n)
    {
        if (m_end - m_pos >= n)
            return;
        const qsizetype used = m_pos - m_begin;
        m_text.resize(std::max(used + n, m_text.size() * 2));
        m_begin = reinterpret_cast<char16_t*>(m_text.data());
        m_pos = m_begin + used;
        m_end = m_begin + m_text.size();
    }

    QString m_text;
    char16_t* m_begin;
    char16_t* m_pos;
    char16_t* m_end;
};

void appendNumber(HtmlOut& out, quint32 v)
{
    char16_t digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        out += QChar(digits[--n]);
}

// `spacePairs`: every two consecutive spaces, left to right without overlap,
// become " &nbsp;" so that browsers keep the width the writer typed.
template <typename Kept>
void appendEscaped(HtmlOut& out, QStringView text, Kept kept, bool spacePairs = false)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        // Most text is letters, digits and single spaces: copy such a
        // stretch whole.
        const qsizetype start = i;
        while (i < n) {
            const char16_t u = text[i].unicode();
            if (u >= 0x80 || !kept(u))
                break;
            if (spacePairs && u == ' ' && i + 1 < n && text[i + 1] == u' ')
                break;
            ++i;
        }
        if (i > start)
            out += text.sliced(start, i - start);
        if (i >= n)
            break;
        const QChar ch = text[i];
        char32_t code = ch.unicode();
        if (code == ' ') { // a pair of spaces (see above)
            out += QStringView(u" &nbsp;");
            i += 2;
            continue;
        }
        // A character outside the Basic Multilingual Plane is one reference,
        // not two halves; a stray half is no character at all.
        if (ch.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(ch, text[i + 1]);
            ++i;
        } else if (ch.isSurrogate()) {
            code = QChar::ReplacementCharacter;
        }
        out += QStringView(u"&#");
        appendNumber(out, code);
        ++i;
        if (i < n && isAsciiDigit(text[i]))
            out += u';';
    }
}

// The shared module's Capitalise: trims spaces; a text longer than one
// character that is not a number gets its first letter upper-cased and the
// rest lower-cased.
bool looksNumeric(const QString& s)
{
    if (s.isEmpty())
        return false;
    const QChar first = s.front();
    if (!(first.isDigit() || first == u'-' || first == u'+' || first == u'.'))
        return false;
    bool ok = false;
    s.toDouble(&ok);
    return ok;
}

QString capitalise(QStringView value)
{
    const QString t = core::trim_spaces(value);
    if (t.size() <= 1 || looksNumeric(t))
        return t;
    return t.left(1).toUpper() + t.mid(1).toLower();
}

// A font name stands between single quotes; the few characters that could
// end the attribute or open markup are written as references, and so is
// anything outside ASCII, so that the page encodes to Windows-1252 whole.
void appendAttribute(HtmlOut& out, QStringView value)
{
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c.unicode() >= 0x80) {
            char32_t code = c.unicode();
            if (c.isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate())
                code = QChar::surrogateToUcs4(c, value[++i]);
            else if (c.isSurrogate())
                code = QChar::ReplacementCharacter;
            out += QStringView(u"&#");
            appendNumber(out, code);
            out += u';';
            continue;
        }
        switch (c.unicode()) {
        case '\'': out += QStringView(u"&#39;"); break;
        case '"': out += QStringView(u"&#34;"); break;
        case '<': out += QStringView(u"&#60;"); break;
        case '>': out += QStringView(u"&#62;"); break;
        case '&': out += QStringView(u"&#38;"); break;
        default: out += c;
        }
    }
}

// Two spaces in a row become " &nbsp;" (see appendEscaped).
QString withSpacePairs(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u' ' && i + 1 < text.size() && text[i + 1] == u' ') {
            out += QStringView(u" &nbsp;");
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Cache of the opening FONT tag of the last format written: documents use a
// handful of formats over and over.
struct FontTagCache {
    QString font;
    double size = -1;
    quint32 color = 0xFFFFFFFFu;
    QString tag;

    const QString& get(const RtfCharFormat& f)
    {
        if (f.size != size || f.color != color || f.font != font) {
            font = f.font;
            size = f.size;
            color = f.color;
            tag = QStringLiteral("<FONT FACE='");
            const QString name = capitalise(f.font);
            HtmlOut face(name.size() * 2);
            appendAttribute(face, name);
            tag += withSpacePairs(face.take());
            tag += QLatin1StringView("' Style=\"font-size:");
            const double whole = std::floor(f.size);
            tag += QString::number(static_cast<long long>(whole));
            tag += QLatin1StringView("pt;\" Color='");
            tag += Convertir_la_couleur_html(f.color);
            tag += QStringView(u"'>");
        }
        return tag;
    }
};

void appendRun(HtmlOut& line, const RtfRun& run, FontTagCache& tags)
{
    if (run.text.isEmpty())
        return;
    const RtfCharFormat& f = run.format;
    // Outermost first: vertical offset, strike-through, underline, italic,
    // bold, then the FONT element itself.
    if (f.offset > 0)
        line += QStringView(u"<SUP>");
    else if (f.offset < 0)
        line += QStringView(u"<SUB>");
    if (f.strike)
        line += QStringView(u"<STRIKE>");
    if (f.underline)
        line += QStringView(u"<U>");
    if (f.italic)
        line += QStringView(u"<I>");
    if (f.bold)
        line += QStringView(u"<B>");
    line += tags.get(f);
    appendEscaped(line, run.text, keptByEditor, true);
    line += QStringView(u"</FONT>");
    if (f.bold)
        line += QStringView(u"</B>");
    if (f.italic)
        line += QStringView(u"</I>");
    if (f.underline)
        line += QStringView(u"</U>");
    if (f.strike)
        line += QStringView(u"</STRIKE>");
    if (f.offset > 0)
        line += QStringView(u"</SUP>");
    else if (f.offset < 0)
        line += QStringView(u"</SUB>");
}

} // namespace

QString Convertir_la_couleur_html(quint32 colour)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const quint32 parts[3] = {colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF};
    QString out(7, u'#');
    for (int i = 0; i < 3; ++i) {
        out[1 + 2 * i] = QLatin1Char(kHex[parts[i] >> 4]);
        out[2 + 2 * i] = QLatin1Char(kHex[parts[i] & 0xF]);
    }
    return out;
}

QString Convertir_la_couleur_html(QStringView colour)
{
    bool ok = false;
    const double v = core::trim_spaces(colour).toDouble(&ok);
    if (!ok || !std::isfinite(v) || std::fabs(v) > 9.0e15)
        return Convertir_la_couleur_html(quint32{0});
    // Blue, green and red as the integer parts of the successive divisions;
    // each keeps its last two hexadecimal digits.
    const double blue = std::floor(v / 256.0 / 256.0);
    const double green = std::floor((v - blue * 65536.0) / 256.0);
    const double red = std::floor(v - blue * 65536.0 - green * 256.0);
    const auto low = [](double x) {
        return static_cast<quint32>(static_cast<long long>(x) & 0xFF);
    };
    return Convertir_la_couleur_html(low(red) | (low(green) << 8) | (low(blue) << 16));
}

QString convertir_chaine(QStringView text)
{
    HtmlOut out(text.size() + text.size() / 2);
    appendEscaped(out, text, keptByEditor);
    return out.take();
}

QString convertir_chaine(QStringView text, QStringView mode)
{
    HtmlOut out(text.size() + text.size() / 4);
    if (mode == QStringView(u"HTML"))
        appendEscaped(out, text, keptAsHtml);
    else
        appendEscaped(out, text, keptAsText);
    return out.take();
}

namespace {

void appendParagraph(HtmlOut& result, const RtfParagraph& para, FontTagCache& tags)
{
    QStringView open;
    QStringView close;
    switch (para.alignment) {
    case RtfAlignment::Left: open = u"<div ALIGN=LEFT>"; close = u"</div>"; break;
    case RtfAlignment::Right: open = u"<DIV ALIGN=RIGHT>"; close = u"</DIV>"; break;
    case RtfAlignment::Center: open = u"<DIV ALIGN=CENTER>"; close = u"</DIV>"; break;
    default: break; // justified and the like: no division
    }
    result += open;
    // The paragraph mark counts as one more character of the paragraph:
    // a paragraph with no text of its own is a blank line. Runs are
    // separated by markup, so the space pairs of the line as a whole
    // are exactly those inside each run's text and each font name.
    bool hasText = false;
    for (const RtfRun& run : para.runs)
        hasText = hasText || !run.text.isEmpty();
    if (hasText) {
        for (const RtfRun& run : para.runs)
            appendRun(result, run, tags);
    } else {
        result += QStringView(u"&nbsp;");
    }
    result += close;
}

bool onlySpaces(const RtfParagraph& para)
{
    for (const RtfRun& run : para.runs)
        for (QChar c : run.text)
            if (c != u' ')
                return false;
    return true;
}

} // namespace

QString ConvertTextRtfToHTML(const RtfDocument& document)
{
    // Nothing but spaces (line ends count as text) gives no section at all.
    if (core::trim_spaces(document.plainText()).isEmpty())
        return QString();

    // The markup around each run is about a hundred characters.
    qsizetype estimate = 0;
    for (const RtfParagraph& para : document.paragraphs) {
        estimate += 24;
        for (const RtfRun& run : para.runs)
            estimate += run.text.size() * 2 + 112;
    }
    HtmlOut result(estimate);
    FontTagCache tags;
    for (const RtfParagraph& para : document.paragraphs)
        appendParagraph(result, para, tags);
    return result.take();
}

QString ConvertTextRtfToHTML(const QByteArray& rtf)
{
    // Each paragraph is written out as soon as it is read, so the document
    // model (about ten times the file's size) never exists whole. The page
    // HTML is about five times the file's size; growing the buffer by
    // doubling costs no copy at these sizes (the allocator remaps).
    HtmlOut result(rtf.size() * 2);
    FontTagCache tags;
    qsizetype paragraphs = 0;
    bool firstOnlySpaces = true;
    const RtfReadStatus status = RtfReader::read(rtf, [&](RtfParagraph&& para) {
        if (paragraphs++ == 0)
            firstOnlySpaces = onlySpaces(para);
        appendParagraph(result, para, tags);
    });
    // Nothing but spaces (line ends, between paragraphs, count as text)
    // gives no section at all.
    if (status != RtfReadStatus::Ok || (paragraphs <= 1 && firstOnlySpaces))
        return QString();
    QString html = result.take();
    html.squeeze();
    return html;
}

} // namespace korvane::site

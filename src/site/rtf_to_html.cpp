#include "site/rtf_to_html.h"

#include "core/text.h"
#include "site/rtf_reader.h"

#include <cmath>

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

void appendNumber(QString& out, quint32 v)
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
void appendEscaped(QString& out, QStringView text, Kept kept, bool spacePairs = false)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text[i];
        char32_t code = ch.unicode();
        if (code < 0x80 && kept(code)) {
            if (spacePairs && code == ' ' && i + 1 < n && text[i + 1] == u' ') {
                out += QLatin1StringView(" &nbsp;");
                ++i;
            } else {
                out += ch;
            }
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
        out += QLatin1StringView("&#");
        appendNumber(out, code);
        if (i + 1 < n && isAsciiDigit(text[i + 1]))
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
void appendAttribute(QString& out, QStringView value)
{
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c.unicode() >= 0x80) {
            char32_t code = c.unicode();
            if (c.isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate())
                code = QChar::surrogateToUcs4(c, value[++i]);
            else if (c.isSurrogate())
                code = QChar::ReplacementCharacter;
            out += QLatin1StringView("&#");
            appendNumber(out, code);
            out += u';';
            continue;
        }
        switch (c.unicode()) {
        case '\'': out += QLatin1StringView("&#39;"); break;
        case '"': out += QLatin1StringView("&#34;"); break;
        case '<': out += QLatin1StringView("&#60;"); break;
        case '>': out += QLatin1StringView("&#62;"); break;
        case '&': out += QLatin1StringView("&#38;"); break;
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
            out += QLatin1StringView(" &nbsp;");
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
            QString face;
            appendAttribute(face, capitalise(f.font));
            tag += withSpacePairs(face);
            tag += QLatin1StringView("' Style=\"font-size:");
            const double whole = std::floor(f.size);
            tag += QString::number(static_cast<long long>(whole));
            tag += QLatin1StringView("pt;\" Color='");
            tag += Convertir_la_couleur_html(f.color);
            tag += QLatin1StringView("'>");
        }
        return tag;
    }
};

void appendRun(QString& line, const RtfRun& run, FontTagCache& tags)
{
    if (run.text.isEmpty())
        return;
    const RtfCharFormat& f = run.format;
    // Outermost first: vertical offset, strike-through, underline, italic,
    // bold, then the FONT element itself.
    if (f.offset > 0)
        line += QLatin1StringView("<SUP>");
    else if (f.offset < 0)
        line += QLatin1StringView("<SUB>");
    if (f.strike)
        line += QLatin1StringView("<STRIKE>");
    if (f.underline)
        line += QLatin1StringView("<U>");
    if (f.italic)
        line += QLatin1StringView("<I>");
    if (f.bold)
        line += QLatin1StringView("<B>");
    line += tags.get(f);
    appendEscaped(line, run.text, keptByEditor, true);
    line += QLatin1StringView("</FONT>");
    if (f.bold)
        line += QLatin1StringView("</B>");
    if (f.italic)
        line += QLatin1StringView("</I>");
    if (f.underline)
        line += QLatin1StringView("</U>");
    if (f.strike)
        line += QLatin1StringView("</STRIKE>");
    if (f.offset > 0)
        line += QLatin1StringView("</SUP>");
    else if (f.offset < 0)
        line += QLatin1StringView("</SUB>");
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
    QString out;
    out.reserve(text.size() + text.size() / 2);
    appendEscaped(out, text, keptByEditor);
    return out;
}

QString convertir_chaine(QStringView text, QStringView mode)
{
    QString out;
    out.reserve(text.size() + text.size() / 4);
    if (mode == QLatin1StringView("HTML"))
        appendEscaped(out, text, keptAsHtml);
    else
        appendEscaped(out, text, keptAsText);
    return out;
}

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
    QString result;
    result.reserve(estimate);
    FontTagCache tags;
    for (const RtfParagraph& para : document.paragraphs) {
        const char* open = nullptr;
        const char* close = nullptr;
        switch (para.alignment) {
        case RtfAlignment::Left: open = "<div ALIGN=LEFT>"; close = "</div>"; break;
        case RtfAlignment::Right: open = "<DIV ALIGN=RIGHT>"; close = "</DIV>"; break;
        case RtfAlignment::Center: open = "<DIV ALIGN=CENTER>"; close = "</DIV>"; break;
        default: break; // justified and the like: no division
        }
        if (open)
            result += QLatin1StringView(open);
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
            result += QLatin1StringView("&nbsp;");
        }
        if (close)
            result += QLatin1StringView(close);
    }
    return result;
}

QString ConvertTextRtfToHTML(const QByteArray& rtf)
{
    const RtfReadResult read = RtfReader::read(rtf);
    if (read.status != RtfReadStatus::Ok)
        return QString();
    return ConvertTextRtfToHTML(read.document);
}

} // namespace korvane::site

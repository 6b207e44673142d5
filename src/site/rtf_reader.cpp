/*
 * Reads RTF bytes into an RtfDocument, or hands each finished paragraph to a sink, in one forward
 * pass. Parser::run dispatches on braces, backslashes and text: a '{' saves the current State and
 * a '}' restores it, control words change that State or switch the destination between page text,
 * font table and color table, and destinations that hold no page text are skipped by counting
 * braces. Text gathers in m_text, and in m_bytes on double-byte pages, and flushText turns it into
 * a run in the current format; every format change calls it first, so buffered text keeps the
 * format it was read in. Fonts and the code page named in the header decide how later text decodes
 * and which font name its runs carry.
 */
#include "site/rtf_reader.h"

#include "site/rtf_codepage.h"

#include <QHash>

#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane::site {

namespace {

// Deeper groups are still counted, so that braces stay balanced, but share
// the state of the last saved level; real documents stay far below this.
constexpr std::size_t kMaxDepth = 2048;
// Control words have at most 32 letters; longer names are read whole and
// match nothing.
constexpr std::ptrdiff_t kMaxWord = 32;
// Parameters are 16- or 32-bit numbers; longer digit strings are read whole
// and clamped.
constexpr long long kParamLimit = 2000000000LL;

// Kept in State, so the end of a table's group restores the outer destination.
enum class Dest : quint8 { Text, FontTable, ColorTable };

// Several control words share one value: every underline style is Ul, and line, section, page and
// row breaks are all Par.
enum class Kw : quint8 {
    Ansi, Mac, Pc, Pca, Ansicpg, Deff, Uc, U, Bin,
    F, Fcharset, Fs, Cf, Red, Green, Blue,
    Plain, B, I, Ul, UlNone, Strike, Up, Dn, Super, Sub, NoSuperSub, V,
    Loch, Hich, Dbch, Rtlch, Ltrch, Afs, Ab, Ai,
    Pard, Ql, Qr, Qc, Qj,
    Par, Tab, Cell, Char, FontTbl, ColorTbl, SkipDest,
};

struct KwInfo {
    Kw kw;
    char16_t ch = 0; // for Kw::Char
};

// Built once on first call; keys are views of string literals, so lookups with views into the
// input need no copies.
const std::unordered_map<std::string_view, KwInfo>& keywords()
{
    static const std::unordered_map<std::string_view, KwInfo> table = [] {
        std::unordered_map<std::string_view, KwInfo> t;
        const std::pair<const char*, Kw> simple[] = {
            {"ansi", Kw::Ansi}, {"mac", Kw::Mac}, {"pc", Kw::Pc}, {"pca", Kw::Pca},
            {"ansicpg", Kw::Ansicpg}, {"deff", Kw::Deff}, {"uc", Kw::Uc}, {"u", Kw::U},
            {"bin", Kw::Bin}, {"f", Kw::F}, {"fcharset", Kw::Fcharset}, {"fs", Kw::Fs},
            {"cf", Kw::Cf}, {"red", Kw::Red}, {"green", Kw::Green}, {"blue", Kw::Blue},
            {"plain", Kw::Plain}, {"b", Kw::B}, {"i", Kw::I}, {"ulnone", Kw::UlNone},
            {"strike", Kw::Strike}, {"striked", Kw::Strike}, {"up", Kw::Up}, {"dn", Kw::Dn},
            {"super", Kw::Super}, {"sub", Kw::Sub}, {"nosupersub", Kw::NoSuperSub},
            {"v", Kw::V}, {"loch", Kw::Loch}, {"hich", Kw::Hich}, {"dbch", Kw::Dbch},
            {"rtlch", Kw::Rtlch}, {"ltrch", Kw::Ltrch}, {"afs", Kw::Afs}, {"ab", Kw::Ab},
            {"ai", Kw::Ai}, {"pard", Kw::Pard}, {"ql", Kw::Ql}, {"qr", Kw::Qr}, {"qc", Kw::Qc},
            {"qj", Kw::Qj}, {"qd", Kw::Qj}, {"qt", Kw::Qj}, {"qk", Kw::Qj},
            // A line break, a section or page break and the end of a table
            // row all start a new line of the page.
            {"par", Kw::Par}, {"line", Kw::Par}, {"sect", Kw::Par}, {"page", Kw::Par},
            {"row", Kw::Par}, {"nestrow", Kw::Par},
            {"tab", Kw::Tab}, {"cell", Kw::Cell}, {"nestcell", Kw::Cell},
            {"fonttbl", Kw::FontTbl}, {"colortbl", Kw::ColorTbl},
        };
        for (const auto& [name, kw] : simple)
            t.emplace(name, KwInfo{kw});
        // Every underline style reads as plain underline, since the format has one underline flag.
        for (const char* name : {"ul", "uld", "uldash", "uldashd", "uldashdd", "uldb",
                                 "ulhwave", "ulldash", "ulth", "ulthd", "ulthdash",
                                 "ulthdashd", "ulthdashdd", "ulthldash", "ululdbwave",
                                 "ulw", "ulwave"})
            t.emplace(name, KwInfo{Kw::Ul});
        const std::pair<const char*, char16_t> chars[] = {
            {"emdash", 0x2014}, {"endash", 0x2013}, {"emspace", 0x2003},
            {"enspace", 0x2002}, {"qmspace", 0x2005}, {"bullet", 0x2022},
            {"lquote", 0x2018}, {"rquote", 0x2019}, {"ldblquote", 0x201C},
            {"rdblquote", 0x201D},
        };
        for (const auto& [name, ch] : chars)
            t.emplace(name, KwInfo{Kw::Char, ch});
        // Destinations whose content is not page text.
        for (const char* name :
             {"stylesheet", "info", "pict", "object", "objdata", "header", "headerl",
              "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "footnote",
              "annotation", "fldinst", "listtable", "listoverridetable", "revtbl",
              "rsidtbl", "generator", "xmlnstbl", "themedata", "colorschememapping",
              "latentstyles", "datastore", "pntext", "pntxta", "pntxtb", "pn", "listtext",
              "bkmkstart", "bkmkend", "filetbl", "private", "nonshppict", "shp",
              "shpinst", "shprslt", "txe", "ftnsep", "ftnsepc", "aftnsep", "aftnsepc",
              "ftncn", "aftncn", "template", "comment", "title", "subject", "author",
              "operator", "keywords", "doccomm", "company", "xe", "tc", "rxe", "atnid",
              "atnauthor", "atnref", "atndate", "atrfstart", "atrfend", "pgdsctbl",
              "userprops", "docvar", "upr", "falt", "panose", "mmathPr", "fchars",
              "lchars", "background", "pgptbl", "protusertbl", "wgrffmtfilter"})
            t.emplace(name, KwInfo{Kw::SkipDest});
        return t;
    }();
    return table;
}

// What a group saves on '{' and restores on '}'.
struct State {
    int font = -1; // -1: the document's default font
    // Half-points, as \fs counts them: 24 is 12 points.
    int sizeHalf = 24;
    // Index into the color table; an index outside it gives color 0.
    int color = 0;
    int offset = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool hidden = false;
    RtfAlignment align = RtfAlignment::Left;
    int uc = 1;
    Dest dest = Dest::Text;
    // East Asian text. After \dbch the text is double-byte, and the
    // associated properties that follow (\afs, \ab, \ai) are its size,
    // bold and italic; office suites write the format of such text there
    // and leave \fs, \b and \i to the Latin text. -1: not set, the text
    // takes the ordinary value.
    bool dbchText = false;
    bool assocDbch = false; // associated properties describe double-byte text
    int dbchSizeHalf = -1;
    signed char dbchBold = -1;
    signed char dbchItalic = -1;
};

// A charset of -1 makes forCharset return 0, so the document's page applies to the font.
struct FontEntry {
    QString name;
    int charset = -1;
};

inline bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Clamps before narrowing, so the cast to int cannot overflow for the bounds used here.
int clampInt(long long v, long long lo, long long hi)
{
    return static_cast<int>(v < lo ? lo : (v > hi ? hi : v));
}

// One parse per instance: m_p walks from the start of the input to m_end and never moves back.
class Parser
{
public:
    // The input must outlive the parser, since m_p and every word name point into it.
    explicit Parser(const QByteArray& in, const RtfReader::ParagraphSink* sink = nullptr)
        : m_p(in.constData()), m_end(in.constData() + in.size()), m_sink(sink)
    {
    }

    RtfReadResult run();

private:
    struct Word {
        std::string_view name;
        bool hasParam = false;
        long long param = 0;
    };

    Word readWord();
    void controlWord(const Word& w);
    void controlSymbol(char c);
    void openGroup();
    bool closeGroup(); // true when the document's own group closed
    void skipGroup();
    void skipBinary(long long count);
    void textRun();
    void textByte(unsigned char b);
    void putChar(QChar c);
    void flushBytes();
    void flushText();
    void endParagraph();
    void emitParagraph();
    void finish();
    void endFontEntry();
    void endColor();
    const RtfCodepage& codepage(int number);
    const RtfCodepage& currentCodepage();
    QString fontName(int font) const;
    RtfCharFormat currentFormat() const;

    const char* m_p;
    const char* m_end;
    // Saved states of the open groups; its first entry is the state before the document's own
    // group.
    std::vector<State> m_stack;
    // Groups opened past kMaxDepth; closing one only decrements this and leaves m_st as it is.
    std::size_t m_overflow = 0;
    State m_st;
    // True right after '{' until the next word, symbol or text; destination words act only while
    // it holds.
    bool m_groupStart = false;
    bool m_done = false;
    int m_ucSkip = 0;

    int m_docCodepage = 1252;
    std::map<int, RtfCodepage> m_codepages;
    // -2 matches no font and forces a lookup; endFontEntry resets it so a new entry for the font
    // in use takes effect.
    int m_cachedFont = -2;
    int m_cachedDocCodepage = 0;
    // Points into m_codepages; std::map nodes do not move when others are inserted, so it stays
    // valid.
    const RtfCodepage* m_cachedCodepage = nullptr;

    int m_deff = 0; // font 0 unless \deff names another
    QHash<int, FontEntry> m_fonts;
    // Number, charset and name of the font-table entry being read.
    int m_entryFont = 0;
    int m_entryCharset = -1;
    QString m_entryName;

    // One entry per ';' in the color table, as RGB with red in the low byte.
    std::vector<quint32> m_colors;
    int m_red = 0, m_green = 0, m_blue = 0;

    QString m_text;     // text not yet put into a run, in m_st's format
    QByteArray m_bytes; // double-byte text not yet decoded
    RtfDocument m_doc;
    RtfParagraph m_para;
    // Where finished paragraphs go instead of m_doc, when given.
    const RtfReader::ParagraphSink* m_sink = nullptr;
    // Counts paragraphs sent to the sink too; finish uses it to tell an empty document.
    qsizetype m_paragraphs = 0;
};

RtfReadResult Parser::run()
{
    // A byte order mark or blank lines before the document are tolerated.
    if (m_end - m_p >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0)
        m_p += 3;
    while (m_p < m_end && (*m_p == ' ' || *m_p == '\r' || *m_p == '\n' || *m_p == '\t'))
        ++m_p;
    // Not RTF: the result still carries one empty paragraph, so the document is never empty.
    if (m_end - m_p < 5 || std::memcmp(m_p, "{\\rtf", 5) != 0) {
        RtfReadResult r;
        r.status = RtfReadStatus::NotRtf;
        r.document.paragraphs.append(RtfParagraph{});
        return r;
    }

    // Stops at the end of the input or when the document's group closes; any bytes after that are
    // ignored.
    while (m_p < m_end && !m_done) {
        const char c = *m_p;
        switch (c) {
        case '{':
            ++m_p;
            openGroup();
            break;
        case '}':
            ++m_p;
            if (closeGroup())
                m_done = true;
            break;
        case '\\':
            ++m_p;
            // A backslash as the last byte is dropped.
            if (m_p >= m_end)
                break;
            if (isLetter(*m_p)) {
                const Word w = readWord();
                controlWord(w);
            } else {
                const char s = *m_p++;
                controlSymbol(s);
            }
            break;
        case '\r':
        case '\n':
        // Line breaks in the file are not text, since only paragraph words and escaped breaks end
        // a paragraph; NUL bytes are dropped too.
        case '\0':
            ++m_p;
            break;
        default:
            textRun();
        }
    }
    if (!m_done)
        finish(); // truncated: keep what was read
    // Truncated input still reports Ok with what was read.
    return RtfReadResult{RtfReadStatus::Ok, std::move(m_doc)};
}

// Reads the letters, an optional signed number and one delimiting space: in "\fs24 x" the name is
// "fs", the parameter 24, and m_p is left on "x".
Parser::Word Parser::readWord()
{
    Word w;
    const char* start = m_p;
    while (m_p < m_end && isLetter(*m_p))
        ++m_p;
    w.name = std::string_view(start, static_cast<std::size_t>(m_p - start));
    if (m_p - start > kMaxWord)
        w.name = std::string_view(); // matches nothing
    const char* q = m_p;
    bool negative = false;
    // A minus counts only before a digit, so in "\b-x" the word has no parameter and "-x" is read
    // as text.
    if (q < m_end && *q == '-' && q + 1 < m_end && isDigit(q[1])) {
        negative = true;
        ++q;
    }
    if (q < m_end && isDigit(*q)) {
        long long v = 0;
        while (q < m_end && isDigit(*q)) {
            // Digits past the limit are still consumed but no longer added; the value stays below
            // 2e10, fits a long long, and is clamped below.
            if (v < kParamLimit)
                v = v * 10 + (*q - '0');
            ++q;
        }
        if (v > kParamLimit)
            v = kParamLimit;
        w.hasParam = true;
        w.param = negative ? -v : v;
        m_p = q;
    }
    if (m_p < m_end && *m_p == ' ')
        ++m_p;
    return w;
}

// Text before the brace is flushed in the outer format. Past kMaxDepth nothing is saved, and the
// deeper groups share the current state.
void Parser::openGroup()
{
    flushText();
    m_ucSkip = 0;
    if (m_stack.size() >= kMaxDepth)
        ++m_overflow;
    else
        m_stack.push_back(m_st);
    m_groupStart = true;
}

bool Parser::closeGroup()
{
    flushText();
    m_ucSkip = 0;
    m_groupStart = false;
    if (m_overflow > 0) {
        --m_overflow;
        return false;
    }
    // A font entry without a closing semicolon still ends with its group.
    if (m_st.dest == Dest::FontTable && !m_entryName.isEmpty())
        endFontEntry();
    // Only the state before the document's group is left: this brace closes the document, and the
    // reader stops.
    if (m_stack.size() <= 1) {
        finish();
        return true;
    }
    m_st = m_stack.back();
    m_stack.pop_back();
    return false;
}

// Runs after the destination's word, its '{' already counted, so depth starts at 1; the matching
// '}' goes through closeGroup to restore the state saved for that group.
void Parser::skipGroup()
{
    // Skipped destinations can be large (pictures, embedded objects), so
    // they are only scanned for braces, escapes and binary data.
    int depth = 1;
    while (m_p < m_end) {
        const char c = *m_p++;
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth == 0) {
                if (closeGroup())
                    m_done = true;
                return;
            }
        } else if (c == '\\' && m_p < m_end) {
            if (isLetter(*m_p)) {
                const Word w = readWord();
                // Binary data may contain braces, so its bytes are jumped over by count.
                if (w.name == "bin" && w.hasParam)
                    skipBinary(w.param);
            } else {
                // Escaped symbols such as \{ and \} are passed over so they do not change the
                // depth.
                ++m_p;
            }
        }
    }
}

// Counts beyond the input stop at its end; zero or negative counts skip nothing.
void Parser::skipBinary(long long count)
{
    if (count <= 0)
        return;
    if (count > m_end - m_p)
        m_p = m_end;
    else
        m_p += count;
}

void Parser::controlSymbol(char c)
{
    // \* skips its group only when it opens it; anywhere else it is ignored.
    if (c == '*') {
        // An ignorable destination: nothing this reader knows lives there.
        if (m_groupStart) {
            flushText();
            skipGroup();
        }
        return;
    }
    m_groupStart = false;
    if (c == '\'') {
        int value = -1;
        if (m_end - m_p >= 2) {
            const int hi = hexValue(m_p[0]);
            const int lo = hexValue(m_p[1]);
            if (hi >= 0 && lo >= 0) {
                value = hi * 16 + lo;
                m_p += 2;
            }
        }
        if (value >= 0)
            textByte(static_cast<unsigned char>(value));
        return;
    }
    if (m_ucSkip > 0) {
        --m_ucSkip;
        return;
    }
    switch (c) {
    // Escaped braces and backslashes are literal bytes and decode through the code page like text.
    case '\\':
    case '{':
    case '}':
        textByte(static_cast<unsigned char>(c));
        break;
    case '~':
        flushBytes();
        putChar(QChar(0x00A0));
        break;
    case '_':
        flushBytes();
        putChar(QChar(u'-'));
        break;
    // A backslash before a line break in the file is a paragraph mark.
    case '\r':
    case '\n':
        endParagraph();
        break;
    default:
        break; // optional hyphen, index subentry and the like
    }
}

void Parser::controlWord(const Word& w)
{
    // Saved before clearing, since destination words act only when they come first in their group.
    const bool atGroupStart = m_groupStart;
    m_groupStart = false;
    if (m_ucSkip > 0) {
        --m_ucSkip;
        return;
    }
    const auto& table = keywords();
    const auto it = table.find(w.name);
    if (it == table.end())
        return;
    const KwInfo info = it->second;
    const long long p = w.param;
    // A word without a parameter turns its flag on; a parameter of 0, as in \b0, turns it off.
    const bool on = !w.hasParam || p != 0;

    switch (info.kw) {
    case Kw::U: {
        flushBytes();
        long long v = w.hasParam ? p : 0;
        if (v < 0)
            v += 65536;
        const QChar ch = (v >= 0 && v <= 0xFFFF) ? QChar(static_cast<char16_t>(v))
                                                 : QChar(QChar::ReplacementCharacter);
        putChar(ch);
        // The next uc characters are the fallback for readers without Unicode and are dropped.
        m_ucSkip = m_st.uc;
        return;
    }
    case Kw::Bin:
        flushBytes();
        skipBinary(w.hasParam ? p : 0);
        return;
    case Kw::Char:
        flushBytes();
        putChar(QChar(info.ch));
        return;
    case Kw::Tab:
    case Kw::Cell:
        flushBytes();
        putChar(QChar(u'\t'));
        return;
    case Kw::Par:
        endParagraph();
        return;
    case Kw::FontTbl:
        // The new destination lives in m_st and so ends when its group closes.
        if (atGroupStart) {
            flushText();
            m_st.dest = Dest::FontTable;
            m_entryName.clear();
        }
        return;
    case Kw::ColorTbl:
        if (atGroupStart) {
            flushText();
            m_st.dest = Dest::ColorTable;
            // A new color table replaces any earlier one.
            m_colors.clear();
            m_red = m_green = m_blue = 0;
        }
        return;
    case Kw::SkipDest:
        if (atGroupStart) {
            flushText();
            skipGroup();
        }
        return;
    default:
        break;
    }

    // Everything below changes the format of the text that follows.
    flushText();
    switch (info.kw) {
    case Kw::Ansi: m_docCodepage = 1252; break;
    case Kw::Mac: m_docCodepage = 10000; break;
    case Kw::Pc: m_docCodepage = 437; break;
    case Kw::Pca: m_docCodepage = 850; break;
    case Kw::Ansicpg:
        // Numbers out of this range leave the page unchanged; in-range pages the codepage does not
        // handle read as 1252 through normalise.
        if (w.hasParam && p > 0 && p < 100000)
            m_docCodepage = static_cast<int>(p);
        break;
    case Kw::Deff: m_deff = clampInt(p, -1, kParamLimit); break;
    case Kw::Uc: m_st.uc = clampInt(p, 0, 255); break;
    case Kw::F:
        // Inside the font table \f starts a new entry, first closing one still unterminated;
        // elsewhere it selects the font of the text.
        if (m_st.dest == Dest::FontTable) {
            if (!m_entryName.isEmpty())
                endFontEntry();
            m_entryFont = clampInt(p, 0, kParamLimit);
            m_entryCharset = -1;
        } else {
            m_st.font = clampInt(p, 0, kParamLimit);
        }
        break;
    case Kw::Fcharset:
        if (m_st.dest == Dest::FontTable)
            m_entryCharset = clampInt(p, 0, 255);
        break;
    // \fs without a positive number restores the 12-point default; large values are capped at 3276
    // half-points.
    case Kw::Fs: m_st.sizeHalf = (w.hasParam && p > 0) ? clampInt(p, 1, 3276) : 24; break;
    case Kw::Cf: m_st.color = clampInt(p, 0, kParamLimit); break;
    case Kw::Red: m_red = clampInt(p, 0, 255); break;
    case Kw::Green: m_green = clampInt(p, 0, 255); break;
    case Kw::Blue: m_blue = clampInt(p, 0, 255); break;
    case Kw::Plain: {
        const State kept = m_st;
        m_st = State{};
        m_st.align = kept.align;
        m_st.uc = kept.uc;
        m_st.dest = kept.dest;
        break;
    }
    case Kw::B: m_st.bold = on; break;
    case Kw::I: m_st.italic = on; break;
    case Kw::Ul: m_st.underline = on; break;
    case Kw::UlNone: m_st.underline = false; break;
    case Kw::Strike: m_st.strike = on; break;
    // Offsets are counted in half-points in RTF and in twips by the editor.
    case Kw::Up: m_st.offset = 10 * clampInt(w.hasParam ? p : 6, -3276, 3276); break;
    case Kw::Dn: m_st.offset = -10 * clampInt(w.hasParam ? p : 6, -3276, 3276); break;
    // Superscript and subscript proper carry no distance of their own; they
    // are read as the editor's own raise and lower of three points.
    case Kw::Super: m_st.offset = 60; break;
    case Kw::Sub: m_st.offset = -60; break;
    case Kw::NoSuperSub: m_st.offset = 0; break;
    case Kw::V: m_st.hidden = on; break;
    // Text after \loch or \hich takes the ordinary size, bold and italic again.
    case Kw::Loch:
    case Kw::Hich:
        m_st.dbchText = false;
        m_st.assocDbch = false;
        break;
    case Kw::Dbch:
        m_st.dbchText = true;
        m_st.assocDbch = true;
        break;
    // The associated properties after these describe right-to-left or
    // left-to-right runs of complex scripts, which have none of their own here.
    case Kw::Rtlch:
    case Kw::Ltrch: m_st.assocDbch = false; break;
    case Kw::Afs:
        // Stored only while associated properties describe double-byte text; otherwise ignored.
        if (m_st.assocDbch)
            m_st.dbchSizeHalf = (w.hasParam && p > 0) ? clampInt(p, 1, 3276) : 24;
        break;
    case Kw::Ab:
        if (m_st.assocDbch)
            m_st.dbchBold = on ? 1 : 0;
        break;
    case Kw::Ai:
        if (m_st.assocDbch)
            m_st.dbchItalic = on ? 1 : 0;
        break;
    case Kw::Pard: m_st.align = RtfAlignment::Left; break;
    case Kw::Ql: m_st.align = RtfAlignment::Left; break;
    case Kw::Qr: m_st.align = RtfAlignment::Right; break;
    case Kw::Qc: m_st.align = RtfAlignment::Center; break;
    case Kw::Qj: m_st.align = RtfAlignment::Justify; break;
    default: break;
    }
}

void Parser::textRun()
{
    // Plain ASCII text in the page's own text is by far the most common
    // input; take it a stretch at a time.
    if (m_st.dest == Dest::Text && !m_st.hidden && m_ucSkip == 0 && m_bytes.isEmpty()) {
        const char* start = m_p;
        while (m_p < m_end) {
            const auto c = static_cast<unsigned char>(*m_p);
            // Control bytes, non-ASCII bytes, backslashes and braces end the stretch and go
            // through textByte.
            if (c < 0x20 || c >= 0x80 || c == '\\' || c == '{' || c == '}')
                break;
            ++m_p;
        }
        if (m_p > start) {
            m_groupStart = false;
            m_text.append(QLatin1StringView(start, m_p - start));
            return;
        }
    }
    m_groupStart = false;
    // Hidden text, tables, pending fallback, waiting double-byte bytes and non-ASCII bytes are
    // handled one byte at a time.
    textByte(static_cast<unsigned char>(*m_p++));
}

void Parser::textByte(unsigned char b)
{
    if (m_ucSkip > 0) {
        --m_ucSkip;
        return;
    }
    switch (m_st.dest) {
    case Dest::ColorTable:
        // In the color table only semicolons matter; the components come through \red, \green and
        // \blue.
        if (b == ';')
            endColor();
        return;
    case Dest::FontTable:
        if (b == ';') {
            flushBytes();
            endFontEntry();
            return;
        }
        break;
    case Dest::Text:
        if (m_st.hidden)
            return;
        break;
    }
    const RtfCodepage& cp = currentCodepage();
    // Double-byte bytes wait until the next character, word or brace decodes them together, since
    // one character's two bytes may come as two \'xx escapes.
    if (cp.isDoubleByte()) {
        m_bytes.append(static_cast<char>(b));
        return;
    }
    putChar(cp.decodeByte(b));
}

void Parser::putChar(QChar c)
{
    // Control characters other than the tab have no place in page text.
    if (c.unicode() < 0x20 && c != u'\t')
        return;
    if (m_st.dest == Dest::Text) {
        if (!m_st.hidden)
            m_text += c;
    } else if (m_st.dest == Dest::FontTable) {
        // A semicolon decoded from double-byte bytes also ends the entry; names stop growing at
        // 256 characters.
        if (c == u';')
            endFontEntry();
        else if (m_entryName.size() < 256)
            m_entryName += c;
    }
}

void Parser::flushBytes()
{
    if (m_bytes.isEmpty())
        return;
    // Taken out before decoding, so the buffer is already empty when the decoded characters are
    // put.
    const QByteArray bytes = std::move(m_bytes);
    m_bytes.clear();
    const QString text = currentCodepage().decode(bytes);
    for (QChar c : text)
        putChar(c);
}

// Turns the pending text into a run in the current format; it runs before every state change, so
// each run keeps the format its text was read in.
void Parser::flushText()
{
    flushBytes();
    if (m_text.isEmpty())
        return;
    // The run gets an exact copy; the buffer keeps its capacity for the next.
    m_para.append(QString(m_text.constData(), m_text.size()), currentFormat());
    m_text.resize(0);
}

void Parser::endParagraph()
{
    flushText();
    // A paragraph mark inside the font or color table ends no paragraph.
    if (m_st.dest != Dest::Text)
        return;
    // The alignment in force at the mark applies to the whole paragraph.
    m_para.alignment = m_st.align;
    emitParagraph();
}

void Parser::emitParagraph()
{
    ++m_paragraphs;
    if (m_sink)
        (*m_sink)(std::move(m_para));
    else
        m_doc.paragraphs.append(std::move(m_para));
    // The next paragraph starts with no runs and left alignment.
    m_para = RtfParagraph{};
}

void Parser::finish()
{
    flushText();
    // The mark that ends the last paragraph ends the document too: a final
    // \par does not open another, empty paragraph.
    if (!m_para.runs.isEmpty() || m_paragraphs == 0) {
        m_para.alignment = m_st.dest == Dest::Text ? m_st.align : RtfAlignment::Left;
        emitParagraph();
    }
}

// Names are trimmed and an empty one adds nothing; a later entry with the same number replaces the
// earlier one.
void Parser::endFontEntry()
{
    const QString name = m_entryName.trimmed();
    m_entryName.clear();
    if (name.isEmpty())
        return;
    m_fonts.insert(m_entryFont, FontEntry{name, m_entryCharset});
    m_cachedFont = -2;
}

// A ';' with no component words before it adds 0; \red255\green128\blue0; adds 0x0080FF.
void Parser::endColor()
{
    m_colors.push_back(static_cast<quint32>(m_red) | (static_cast<quint32>(m_green) << 8)
                       | (static_cast<quint32>(m_blue) << 16));
    m_red = m_green = m_blue = 0;
}

const RtfCodepage& Parser::codepage(int number)
{
    // A handful of pages at most, however many numbers a file names.
    number = RtfCodepage::normalise(number);
    auto it = m_codepages.find(number);
    if (it == m_codepages.end())
        it = m_codepages.emplace(number, RtfCodepage(number)).first;
    return it->second;
}

// In the font table the entry being read picks the page, so its name decodes in its own charset.
// Elsewhere the font in force, or \deff when none is set, picks it through its charset, and the
// document's page applies otherwise. The result is cached until the font, the document's page or
// the font table changes.
const RtfCodepage& Parser::currentCodepage()
{
    if (m_st.dest == Dest::FontTable) {
        const int cp = RtfCodepage::forCharset(m_entryCharset);
        return codepage(cp ? cp : m_docCodepage);
    }
    const int font = m_st.font < 0 ? m_deff : m_st.font;
    if (!m_cachedCodepage || font != m_cachedFont || m_docCodepage != m_cachedDocCodepage) {
        int cp = 0;
        const auto it = m_fonts.constFind(font);
        if (it != m_fonts.constEnd())
            cp = RtfCodepage::forCharset(it->charset);
        m_cachedCodepage = &codepage(cp ? cp : m_docCodepage);
        m_cachedFont = font;
        m_cachedDocCodepage = m_docCodepage;
    }
    return *m_cachedCodepage;
}

// Unknown font numbers fall back to the default font's name, then to RtfReader::defaultFontName.
QString Parser::fontName(int font) const
{
    auto it = m_fonts.constFind(font < 0 ? m_deff : font);
    if (it == m_fonts.constEnd())
        it = m_fonts.constFind(m_deff);
    return it == m_fonts.constEnd() ? RtfReader::defaultFontName() : it->name;
}

RtfCharFormat Parser::currentFormat() const
{
    RtfCharFormat f;
    f.font = fontName(m_st.font);
    const bool dbch = m_st.dbchText;
    // \fs21 gives 10.5 points; double-byte text after \afs28 gives 14.
    f.size = (dbch && m_st.dbchSizeHalf > 0 ? m_st.dbchSizeHalf : m_st.sizeHalf) / 2.0;
    // Color indexes outside the table give 0, the automatic color.
    f.color = (m_st.color >= 0 && static_cast<std::size_t>(m_st.color) < m_colors.size())
        ? m_colors[static_cast<std::size_t>(m_st.color)]
        : 0;
    f.bold = dbch && m_st.dbchBold >= 0 ? m_st.dbchBold == 1 : m_st.bold;
    f.italic = dbch && m_st.dbchItalic >= 0 ? m_st.dbchItalic == 1 : m_st.italic;
    f.underline = m_st.underline;
    f.strike = m_st.strike;
    f.offset = m_st.offset;
    return f;
}

} // namespace

// Collects every paragraph in the result's document.
RtfReadResult RtfReader::read(const QByteArray& rtf)
{
    return Parser(rtf).run();
}

// Paragraphs go to the sink as they end, so only the status is returned.
RtfReadStatus RtfReader::read(const QByteArray& rtf, const ParagraphSink& paragraph)
{
    return Parser(rtf, &paragraph).run().status;
}

} // namespace korvane::site

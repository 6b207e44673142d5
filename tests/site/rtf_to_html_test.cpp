/*
 * Pins the exact HTML of the page converter, from a model or from RTF bytes. Each paragraph
 * becomes an alignment division and each run a FONT element with face, whole-point size and
 * colour, wrapped in emphasis tags in a fixed order. Text goes through convertir_chaine, and
 * colours through Convertir_la_couleur_html. The helpers build one-paragraph models and the
 * expected FONT element, so each expectation is a plain string concatenation.
 */
#include "site/rtf_to_html.h"

#include "site/rtf_reader.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

using namespace korvane::site;

namespace {

// Defaults to Verdana 10 in black; every other field keeps RtfCharFormat's default.
RtfCharFormat fmt(const char* font = "Verdana", double size = 10.0, quint32 color = 0)
{
    RtfCharFormat f;
    f.font = QString::fromUtf8(font);
    f.size = size;
    f.color = color;
    return f;
}

RtfDocument oneParagraph(QList<RtfRun> runs, RtfAlignment align = RtfAlignment::Left)
{
    RtfParagraph p;
    p.alignment = align;
    for (const RtfRun& r : runs)
        p.append(r.text, r.format);
    RtfDocument d;
    d.paragraphs.append(p);
    return d;
}

// The size is an int because the converter drops the fraction of a point.
QString font(const char* face, int size, const char* color, const char* text)
{
    return QStringLiteral("<FONT FACE='%1' Style=\"font-size:%2pt;\" Color='%3'>%4</FONT>")
        .arg(QLatin1String(face))
        .arg(size)
        .arg(QLatin1String(color), QLatin1String(text));
}

} // namespace

TEST(RtfToHtml, HelloWorldIsOneLeftDivisionWithOneFontElement)
{
    const QString html = ConvertTextRtfToHTML(oneParagraph({{"Hello world", fmt()}}));
    EXPECT_EQ(html, "<div ALIGN=LEFT>" + font("Verdana", 10, "#000000", "Hello world") + "</div>");
}

// Red is the low byte and comes first, so 0x123456 gives #563412.
TEST(RtfToHtml, ColourValues)
{
    const struct {
        const char* what;
        quint32 value;
        const char* html;
    } cases[] = {
        {"red", 255, "#FF0000"},
        {"blue", 16711680, "#0000FF"},
        {"green", 32768, "#008000"},
        {"black", 0, "#000000"},
        {"mixed", 0x123456, "#563412"},
        {"white", 0xFFFFFF, "#FFFFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Convertir_la_couleur_html(c.value), QLatin1String(c.html)) << c.what;
        EXPECT_EQ(Convertir_la_couleur_html(QString::number(c.value)), QLatin1String(c.html))
            << c.what;
    }
    // Text that is no number reads as 0; each part keeps its last two digits.
    EXPECT_EQ(Convertir_la_couleur_html(u"abc"), "#000000");
    EXPECT_EQ(Convertir_la_couleur_html(u" 255 "), "#FF0000");
    // The blue part 256 is hex 100, and keeping its last two digits gives 00.
    EXPECT_EQ(Convertir_la_couleur_html(u"16777471"), "#FF0000"); // 256 * 65536 + 255
}

// Only the first letter of the name is upper case, so "MS Sans Serif" becomes "Ms sans serif".
// 10.5 and 8.5 are truncated to 10 and 8.
TEST(RtfToHtml, FontNameIsCapitalisedAndSizeTruncated)
{
    const QString html
        = ConvertTextRtfToHTML(oneParagraph({{"ab", fmt("times new roman", 10.5, 255)}}));
    EXPECT_EQ(html, "<div ALIGN=LEFT>" + font("Times new roman", 10, "#FF0000", "ab") + "</div>");
    EXPECT_EQ(ConvertTextRtfToHTML(oneParagraph({{"ab", fmt("MS Sans Serif", 8.5)}})),
              "<div ALIGN=LEFT>" + font("Ms sans serif", 8, "#000000", "ab") + "</div>");
}

// Letters, digits and space are kept, and any other character becomes &#N with no semicolon. A
// semicolon is added only when a digit follows, so the number cannot run on. A surrogate pair
// gives one reference for its code point.
TEST(RtfToHtml, EditorEscaping)
{
    const struct {
        const char16_t* text;
        const char* escaped;
    } cases[] = {
        {u"abc XYZ 019", "abc XYZ 019"},
        {u"\u00e9", "&#233"},
        {u".", "&#46"},
        {u"_", "&#95"},
        {u"<a>", "&#60a&#62"},
        {u"\u20ac", "&#8364"},              // code point, not the ANSI byte
        {u"\U0001F600", "&#128512"},        // one reference for a pair
        {u"\t", "&#9"},
        // A digit after a reference would run into its number.
        {u"10.5 pt", "10&#46;5 pt"},
        {u"#123456", "&#35;123456"},
        {u"\u00e91", "&#233;1"},
        {u"a.b", "a&#46b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convertir_chaine(QStringView(c.text)), QLatin1String(c.escaped))
            << QString::fromUtf16(c.text).toStdString();
}

// HTML mode keeps markup, punctuation and CR LF, but still escapes _, |, \, ~ and non-ASCII. TEXT
// mode also escapes < and >. An empty mode escapes '.', as the editor does.
TEST(RtfToHtml, ServerEscaping)
{
    const struct {
        const char16_t* text;
        const char16_t* mode;
        const char* escaped;
    } cases[] = {
        {u"<b>caf\u00e9.</b>", u"HTML", "<b>caf&#233.</b>"},
        {u"a_b", u"HTML", "a&#95b"},
        {u"x\r\ny", u"HTML", "x\r\ny"},
        {u"<\"';:!^@#&=-+*/.[](){}>?%$,", u"HTML", "<\"';:!^@#&=-+*/.[](){}>?%$,"},
        {u"a|b\\c~", u"HTML", "a&#124b&#92c&#126"},
        {u"\u00e92", u"HTML", "&#233;2"},
        {u"<b>", u"TEXT", "&#60b&#62"},
        {u"a_b c\r\n", u"TEXT", "a&#95b c\r\n"},
        {u"a.b", u"", "a&#46b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convertir_chaine(QStringView(c.text), QStringView(c.mode)),
                  QLatin1String(c.escaped))
            << QString::fromUtf16(c.text).toStdString();
}

// Within a run of spaces, every second one becomes &nbsp;, so three spaces give space, &nbsp;,
// space.
TEST(RtfToHtml, SpacePairsBecomeNbsp)
{
    const struct {
        const char* text;
        const char* html;
    } cases[] = {
        {"a b", "a b"},
        {"a  b", "a &nbsp;b"},
        {"a   b", "a &nbsp; b"},
        {"a    b", "a &nbsp; &nbsp;b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertTextRtfToHTML(oneParagraph({{c.text, fmt()}})),
                  "<div ALIGN=LEFT>" + font("Verdana", 10, "#000000", c.html) + "</div>")
            << c.text;
}

// Each run gets its own FONT element, and only the bold one is wrapped in B.
TEST(RtfToHtml, BoldMiddleLetterGivesThreeRuns)
{
    RtfCharFormat bold = fmt();
    bold.bold = true;
    const QString html = ConvertTextRtfToHTML(oneParagraph({{"a", fmt()}, {"b", bold}, {"c", fmt()}}));
    EXPECT_EQ(html, "<div ALIGN=LEFT>" + font("Verdana", 10, "#000000", "a") + "<B>"
                  + font("Verdana", 10, "#000000", "b") + "</B>"
                  + font("Verdana", 10, "#000000", "c") + "</div>");
}

TEST(RtfToHtml, WrappingOrderPutsOffsetOutermost)
{
    RtfCharFormat all = fmt();
    all.bold = all.italic = all.underline = all.strike = true;
    all.offset = 3;
    EXPECT_EQ(ConvertTextRtfToHTML(oneParagraph({{"x", all}})),
              "<div ALIGN=LEFT><SUP><STRIKE><U><I><B>" + font("Verdana", 10, "#000000", "x")
                  + "</B></I></U></STRIKE></SUP></div>");
    RtfCharFormat sub = fmt();
    sub.italic = true;
    sub.offset = -60;
    EXPECT_EQ(ConvertTextRtfToHTML(oneParagraph({{"x", sub}})),
              "<div ALIGN=LEFT><SUB><I>" + font("Verdana", 10, "#000000", "x") + "</I></SUB></div>");
}

// Left uses a lower-case div; right and centre use upper case. Justified text gets no division at
// all.
TEST(RtfToHtml, AlignmentDivisions)
{
    const struct {
        RtfAlignment align;
        const char* open;
        const char* close;
    } cases[] = {
        {RtfAlignment::Left, "<div ALIGN=LEFT>", "</div>"},
        {RtfAlignment::Right, "<DIV ALIGN=RIGHT>", "</DIV>"},
        {RtfAlignment::Center, "<DIV ALIGN=CENTER>", "</DIV>"},
        {RtfAlignment::Justify, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertTextRtfToHTML(oneParagraph({{"x", fmt()}}, c.align)),
                  QLatin1String(c.open) + font("Verdana", 10, "#000000", "x")
                      + QLatin1String(c.close))
            << c.open;
}

// An empty paragraph keeps its own alignment division, holding a single &nbsp;.
TEST(RtfToHtml, EmptyParagraphIsNbspInItsDivision)
{
    RtfDocument d = oneParagraph({{"a", fmt()}});
    RtfParagraph empty;
    empty.alignment = RtfAlignment::Center;
    d.paragraphs.append(empty);
    d.paragraphs.append(oneParagraph({{"b", fmt()}}).paragraphs.front());
    EXPECT_EQ(ConvertTextRtfToHTML(d), "<div ALIGN=LEFT>" + font("Verdana", 10, "#000000", "a")
                                           + "</div><DIV ALIGN=CENTER>&nbsp;</DIV><div ALIGN=LEFT>"
                                           + font("Verdana", 10, "#000000", "b") + "</div>");
}

// A document that is empty, all spaces, or not RTF at all gives an empty string, not an empty
// division.
TEST(RtfToHtml, BlankDocumentsGiveNothing)
{
    EXPECT_EQ(ConvertTextRtfToHTML(RtfDocument{}), "");
    EXPECT_EQ(ConvertTextRtfToHTML(oneParagraph({{"   ", fmt()}})), "");
    EXPECT_EQ(ConvertTextRtfToHTML(QByteArray("{\\rtf1\\ansi   \\par}")), "");
    EXPECT_EQ(ConvertTextRtfToHTML(QByteArray("plain text, not RTF")), "");
    EXPECT_EQ(ConvertTextRtfToHTML(QByteArray()), "");
}

// The apostrophe and angle brackets of the face are written as references, so the attribute cannot
// be closed early. Capitalisation turns the leading a into A.
TEST(RtfToHtml, FontNameCannotBreakOutOfItsAttribute)
{
    const QString html
        = ConvertTextRtfToHTML(oneParagraph({{"x", fmt("a'><script>")}}));
    EXPECT_FALSE(html.contains("<script")) << html.toStdString();
    EXPECT_TRUE(html.contains("FACE='A&#39;&#62;&#60;script&#62;'")) << html.toStdString();
}

// The non-ASCII name characters become references with semicolons, and capitalisation lowers
// "Font". The two spaces become " &nbsp;".
TEST(RtfToHtml, FontNamesOutsideAsciiAreReferences)
{
    // The page is sent in Windows-1252; a name such as a Japanese font's
    // must survive that, so it travels as references like the text does.
    const QString html = ConvertTextRtfToHTML(
        oneParagraph({{"x", fmt("\xe6\x98\x8e\xe6\x9c\x9d  Font")}}));
    EXPECT_TRUE(html.startsWith("<div ALIGN=LEFT><FONT FACE='&#26126;&#26397; &nbsp;font'"))
        << html.toStdString();
}

// \fs20 gives 10 points, \cf1 picks the first colour-table entry (red), and \qc gives the centre
// division. The space after the é is kept inside the first run.
TEST(RtfToHtml, FromRtfBytes)
{
    const QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Verdana;}}"
                           "{\\colortbl ;\\red255\\green0\\blue0;}"
                           "\\pard\\qc\\f0\\fs20 Caf\\'e9 {\\cf1\\b rouge}\\par}";
    EXPECT_EQ(ConvertTextRtfToHTML(rtf),
              "<DIV ALIGN=CENTER>" + font("Verdana", 10, "#000000", "Caf&#233 ") + "<B>"
                  + font("Verdana", 10, "#FF0000", "rouge") + "</B></DIV>");
}

namespace {

// The page converter reads paragraph by paragraph without keeping the
// document; it gives exactly what converting the whole document gives, on
// every file of the test data (fuzz findings included).
TEST(ConvertTextRtfToHTMLStreaming, SameAsTheWholeDocument)
{
    // Every file under the test data, in subfolders too, is converted both directly from bytes and
    // through a fully read document. The extra inputs add empty, non-RTF, blank and truncated
    // cases.
    QStringList files;
    QDirIterator it(QStringLiteral(KORVANE_SITE_TEST_DATA), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    ASSERT_FALSE(files.isEmpty());
    const QList<QByteArray> extra{"", "not rtf", "{\\rtf1 }", "{\\rtf1    \\par}", "{\\rtf1 \\par \\par}", "{\\rtf1 a",
                                  "{\\rtf1 {\\fonttbl{\\f0 A;}}\\f0   }"};
    for (const QString& path : files) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray bytes = f.readAll();
        EXPECT_EQ(ConvertTextRtfToHTML(bytes), ConvertTextRtfToHTML(RtfReader::read(bytes).document))
            << path.toStdString();
    }
    for (const QByteArray& bytes : extra)
        EXPECT_EQ(ConvertTextRtfToHTML(bytes), ConvertTextRtfToHTML(RtfReader::read(bytes).document))
            << bytes.toStdString();
}

} // namespace

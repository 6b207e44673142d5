#include "site/rtf_reader.h"
#include "site/rtf_to_html.h"
#include "site/rtf_writer.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace korvane::site;

namespace {

// A missing file is recorded as a non-fatal failure, so a loop over several fixtures still checks
// the rest.
QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(KORVANE_SITE_TEST_DATA "/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

// Every document that reads Ok has at least one paragraph; even "{\rtf1 }" gives one empty
// paragraph.
RtfDocument read(const QByteArray& rtf)
{
    const RtfReadResult r = RtfReader::read(rtf);
    EXPECT_EQ(r.status, RtfReadStatus::Ok);
    EXPECT_FALSE(r.document.paragraphs.isEmpty());
    return r.document;
}

QStringList texts(const RtfDocument& d)
{
    QStringList out;
    for (const RtfParagraph& p : d.paragraphs)
        out << p.text();
    return out;
}

// Matches a run's whole text, not a part of it. On a miss the test is marked failed and a default
// run is returned, so the caller can still read its fields.
const RtfRun& runWith(const RtfDocument& d, const QString& text)
{
    for (const RtfParagraph& p : d.paragraphs)
        for (const RtfRun& r : p.runs)
            if (r.text == text)
                return r;
    ADD_FAILURE() << "no run " << text.toStdString();
    // Static so the returned reference stays valid after the function returns.
    static const RtfRun none;
    return none;
}

} // namespace

TEST(RtfReader, WordPadPage)
{
    const RtfDocument d = read(fixture("wordpad_page.rtf"));
    EXPECT_EQ(texts(d), QStringList({"Bienvenue sur ma page",
                                     QString::fromUtf8("Voici ma webcam, en rouge, italique, soulign\u00e9, barr\u00e9."),
                                     "x2 + H2O", "", "Fin   du  texte"}));
    ASSERT_EQ(d.paragraphs.size(), 5);
    EXPECT_EQ(d.paragraphs[0].alignment, RtfAlignment::Center);
    EXPECT_EQ(d.paragraphs[1].alignment, RtfAlignment::Left);
    EXPECT_EQ(d.paragraphs[2].alignment, RtfAlignment::Right);
    EXPECT_EQ(d.paragraphs[3].alignment, RtfAlignment::Right); // no \pard before it
    EXPECT_EQ(d.paragraphs[4].alignment, RtfAlignment::Left);

    const RtfRun& title = d.paragraphs[0].runs.front();
    EXPECT_EQ(title.format.font, "Arial");
    EXPECT_EQ(title.format.size, 14.0);
    EXPECT_TRUE(title.format.bold);
    // Colours are packed with red in the low byte, so pure red is 255, and 0xFF0000 is blue.
    EXPECT_EQ(runWith(d, "en rouge").format.color, 255u);
    EXPECT_TRUE(runWith(d, "italique").format.italic);
    EXPECT_TRUE(runWith(d, QString::fromUtf8("soulign\u00e9")).format.underline);
    EXPECT_TRUE(runWith(d, QString::fromUtf8("barr\u00e9")).format.strike);
    const QList<RtfRun>& formula = d.paragraphs[2].runs;
    ASSERT_EQ(formula.size(), 5);
    EXPECT_EQ(formula[0].format.font, "Times New Roman");
    // Sizes are kept in points and keep their halves.
    EXPECT_EQ(formula[0].format.size, 10.5);
    EXPECT_EQ(formula[0].format.color, 0x008000u);
    // Offsets use a unit where 60 is three points, the same unit the editor tests use for
    // superscript.
    EXPECT_EQ(formula[1].format.offset, 60);
    EXPECT_EQ(formula[3].format.offset, -60);
    EXPECT_EQ(d.paragraphs[4].runs.front().format.color, 0xFF0000u);
}

TEST(RtfReader, LibreOfficePage)
{
    const RtfDocument d = read(fixture("libreoffice_page.rtf"));
    ASSERT_EQ(d.paragraphs.size(), 4);
    EXPECT_EQ(d.paragraphs[0].text(), "Ma page perso");
    EXPECT_EQ(d.paragraphs[1].text(),
              QString::fromUtf8("Texte accentu\u00e9 et l\u2019apostrophe, \u20ac 5 en rouge "
                                "italique puis exposant et indice."));
    EXPECT_EQ(d.paragraphs[2].text(), "");
    EXPECT_EQ(d.paragraphs[2].alignment, RtfAlignment::Justify);
    EXPECT_EQ(d.paragraphs[3].text(), QString::fromUtf8("Soulign\u00e9 \u042f \U0001F600"));
    EXPECT_EQ(d.paragraphs[3].alignment, RtfAlignment::Right);
    // The style sheet, document information and generator leave no text;
    // \plain falls back to the default font \deff3.
    EXPECT_EQ(d.paragraphs[0].runs.front().format.font, "Liberation Serif");
    EXPECT_TRUE(d.paragraphs[0].runs.front().format.bold);
    const RtfRun& red = runWith(d, "en rouge italique");
    EXPECT_EQ(red.format.color, 255u);
    EXPECT_TRUE(red.format.italic);
    EXPECT_GT(runWith(d, "exposant").format.offset, 0);
    EXPECT_LT(runWith(d, "indice").format.offset, 0);
    EXPECT_EQ(d.paragraphs[3].runs.front().format.size, 10.0);
    EXPECT_TRUE(d.paragraphs[3].runs.front().format.underline);
}

TEST(RtfReader, WordPageWithFieldsPicturesAndForeignCodePages)
{
    const RtfDocument d = read(fixture("word_page.rtf"));
    // The header, the field instruction, bookmarks, the pictures (one of
    // them binary, full of braces) and the theme data are all skipped.
    EXPECT_EQ(texts(d), QStringList({"Gras et un lien.",
                                     QString::fromUtf8("\u041f\u0440\u0438\u0432\u0435\u0442 \u3053\u3093")}));
    ASSERT_EQ(d.paragraphs.size(), 2);
    EXPECT_EQ(d.paragraphs[1].alignment, RtfAlignment::Center);
    const RtfRun& link = runWith(d, "un lien");
    EXPECT_TRUE(link.format.underline);
    EXPECT_EQ(link.format.color, 0xFF0000u);
    EXPECT_EQ(link.format.font, "Calibri");
    EXPECT_EQ(link.format.size, 11.0);
}

// The golden file is read as Latin-1 and trimmed, so a trailing newline in it does not matter. The
// converter's output is pure ASCII, as the fuzz test below checks.
TEST(RtfReader, GoldenHtml)
{
    for (const char* name : {"wordpad_page", "libreoffice_page", "word_page"}) {
        const QString html = ConvertTextRtfToHTML(fixture((std::string(name) + ".rtf").c_str()));
        const QString golden
            = QString::fromLatin1(fixture((std::string(name) + ".html").c_str())).trimmed();
        EXPECT_EQ(html, golden) << name;
    }
}

TEST(RtfReader, ParagraphBoundaries)
{
    // A final \par closes the last paragraph without adding an empty one, but a second \par adds
    // one. Raw CR and LF bytes are not text, table cells become tabs, and \row ends the line.
    // Anything after the closing brace or inside \v is dropped.
    const struct {
        const char* what;
        const char* rtf;
        QStringList paragraphs;
    } cases[] = {
        {"final mark ends the document", "{\\rtf1 Hello\\par}", {"Hello"}},
        {"no final mark", "{\\rtf1 Hello}", {"Hello"}},
        {"empty line kept", "{\\rtf1 Hello\\par\\par}", {"Hello", ""}},
        {"empty document", "{\\rtf1 }", {""}},
        {"line break starts a line", "{\\rtf1 a\\line b}", {"a", "b"}},
        {"backslash newline is a mark", "{\\rtf1 a\\\nb}", {"a", "b"}},
        {"raw line ends are no text", "{\\rtf1 a\r\nb\nc}", {"abc"}},
        {"tab and escapes", "{\\rtf1 a\\tab b\\{\\}\\\\}", {"a\tb{}\\"}},
        {"symbols", "{\\rtf1 \\lquote x\\rquote \\emdash\\~\\_\\-y}",
         {QString::fromUtf8("\u2018x\u2019\u2014\u00a0-y")}},
        {"table cells", "{\\rtf1 \\trowd a\\cell b\\cell\\row c}", {"a\tb\t", "c"}},
        {"text after the document", "{\\rtf1 a} b", {"a"}},
        {"hidden text", "{\\rtf1 a{\\v secret}b}", {"ab"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(texts(read(c.rtf)), c.paragraphs) << c.what;
}

// Traced: a is Arial 10, the group makes b bold Courier New, and c falls back to Arial. \i makes d
// italic. \plain resets e to size 12 without italic, in the default font f0. The group holding
// \pard\qc ends, so g returns to left alignment.
TEST(RtfReader, FormattingScopes)
{
    const RtfDocument d
        = read("{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1 Courier New;}}\\f0\\fs20 a{\\b\\f1 b}c"
               "\\i d\\plain e\\par{\\pard\\qc f\\par}g}");
    ASSERT_EQ(d.paragraphs.size(), 3);
    const QList<RtfRun>& runs = d.paragraphs[0].runs;
    ASSERT_EQ(runs.size(), 5);
    EXPECT_EQ(runs[0].text, "a");
    EXPECT_EQ(runs[1].format.font, "Courier New");
    EXPECT_TRUE(runs[1].format.bold);
    EXPECT_EQ(runs[2].format.font, "Arial"); // the group restored it
    EXPECT_EQ(runs[2].format.size, 10.0);
    EXPECT_TRUE(runs[3].format.italic);
    EXPECT_EQ(runs[4].format.size, 12.0); // \plain: the defaults again
    EXPECT_FALSE(runs[4].format.italic);
    EXPECT_EQ(runs[4].format.font, "Arial"); // ... in the default font
    EXPECT_EQ(d.paragraphs[1].alignment, RtfAlignment::Center);
    EXPECT_EQ(d.paragraphs[2].alignment, RtfAlignment::Left);
    // Neighbouring groups of one format make one run.
    EXPECT_EQ(read("{\\rtf1{\\b a}{\\b b}}").paragraphs[0].runs.size(), 1);
}

TEST(RtfReader, UnicodeAndCodePages)
{
    const struct {
        const char* what;
        const char* rtf;
        const char* text; // UTF-8
    } cases[] = {
        {"default page 1252", "{\\rtf1\\ansi caf\\'e9 \\'80\\'96\\'93}", "caf\u00e9 \u20ac\u2013\u201c"},
        {"raw 8-bit text", "{\\rtf1\\ansi caf\xe9}", "caf\u00e9"},
        {"\\ansicpg1251", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", "\u041f\u0440\u0438"},
        {"font charset", "{\\rtf1{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset238 Arial CE;}}"
                         "\\f1 \\'b9\\f0 \\'b9}", "\u0105\u00b9"},
        {"double-byte page", "{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0}", "\u3042"},
        {"\\u skips one fallback", "{\\rtf1 \\u233?\\u233\\'e9}", "\u00e9\u00e9"},
        {"\\uc2", "{\\rtf1\\uc2 \\u8364XYz}", "\u20acz"},
        {"\\uc0", "{\\rtf1\\uc0 \\u8364 z}", "\u20acz"},
        {"\\uc is scoped", "{\\rtf1{\\uc2 \\u233ab}\\u233cd}", "\u00e9\u00e9d"},
        {"negative \\u", "{\\rtf1 \\u-3971?}", "\uf07d"},
        {"fallback stops at a group", "{\\rtf1\\uc3 \\u233{x}y}", "\u00e9xy"},
        {"out of range \\u", "{\\rtf1 \\u99999999?a}", "\ufffda"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(c.rtf).plainText(), QString::fromUtf8(c.text)) << c.what;
}

// Each malformed input still reads with an Ok status, since read() expects it. Only the
// recoverable text is kept: truncation, bad escapes, huge numbers and \bin counts, unknown control
// words and stray bytes never abort reading.
TEST(RtfReader, HostileInputNeverFails)
{
    const struct {
        const char* what;
        QByteArray rtf;
        const char* text;
    } cases[] = {
        {"truncated", "{\\rtf1 {\\b abc", "abc"},
        {"truncated escape", "{\\rtf1 ab\\'e", "abe"},
        {"lone backslash", "{\\rtf1 ab\\", "ab"},
        {"bad hex", "{\\rtf1 a\\'zzb}", "azzb"},
        {"extra closing braces", "{\\rtf1 a}}}}", "a"},
        {"huge numbers", "{\\rtf1\\fs999999999999999999999 a\\cf99999999999 b\\up99999999999 c}", "abc"},
        {"huge \\bin", "{\\rtf1 a{\\bin99999999999 xyz}}", "a"},
        {"negative \\bin", "{\\rtf1 a\\bin-5 b}", "ab"},
        {"over-long word", "{\\rtf1 \\" + QByteArray(5000, 'x') + " a}", "a"},
        {"unknown destination text kept", "{\\rtf1 {\\mystery a}b}", "ab"},
        {"ignorable destination", "{\\rtf1 {\\*\\mystery a}b}", "b"},
        {"font table without braces", "{\\rtf1{\\fonttbl\\f0 Arial;\\f1 Verdana;}\\f1 a}", "a"},
        {"NUL bytes", QByteArray("{\\rtf1 a\0b}", 11), "ab"},
        {"control characters", "{\\rtf1 a\\'01\\'0d\\u7?b}", "ab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(c.rtf).plainText(), QString::fromUtf8(c.text)) << c.what;

    // Nesting far deeper than any document: still read, still balanced.
    const QByteArray deep = "{\\rtf1 " + QByteArray(200000, '{') + "\\b deep"
        + QByteArray(200000, '}') + " after}";
    // The \b inside the 200000 groups is undone by their closing braces, so the final run, "
    // after", is not bold.
    const RtfDocument d = read(deep);
    EXPECT_EQ(d.plainText(), "deep after");
    EXPECT_FALSE(d.paragraphs[0].runs.back().format.bold);

    // Input that does not start an RTF group is reported as NotRtf, and an empty input is too.
    EXPECT_EQ(RtfReader::read("hello").status, RtfReadStatus::NotRtf);
    EXPECT_EQ(RtfReader::read("").status, RtfReadStatus::NotRtf);
    // A UTF-8 byte order mark and a line break before the opening brace are skipped.
    EXPECT_EQ(RtfReader::read("\xEF\xBB\xBF\r\n{\\rtf1 a}").document.plainText(), "a");
}

TEST(RtfReader, FuzzFindingsStayFixed)
{
    // Inputs the fuzz target once failed on; each must read, convert to pure
    // ASCII HTML and survive the writer unchanged.
    const QDir dir(QStringLiteral(KORVANE_SITE_TEST_DATA "/fuzz"));
    const QStringList names = dir.entryList(QDir::Files);
    EXPECT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const RtfReadResult first = RtfReader::read(f.readAll());
        const QString html = ConvertTextRtfToHTML(first.document);
        // Every character of the HTML must be ASCII, below 0x80, whatever the input.
        for (QChar c : html)
            ASSERT_LT(c.unicode(), 0x80) << name.toStdString();
        // Only a document that read Ok must survive writing and reading back unchanged.
        if (first.status == RtfReadStatus::Ok) {
            EXPECT_EQ(RtfReader::read(RtfWriter::write(first.document)).document, first.document)
                << name.toStdString();
        }
    }
}

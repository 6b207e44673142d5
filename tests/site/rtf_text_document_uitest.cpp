// The editor's document and the page's model carry the same formatting both
// ways, and through the RTF writer and reader after that.
#include "site/rtf_reader.h"
#include "site/rtf_text_document.h"
#include "site/rtf_to_html.h"
#include "site/rtf_writer.h"

#include "site_test_util.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace korvane::site;

namespace {

// Arguments follow the aggregate order of RtfCharFormat: font, size, colour, bold, italic,
// underline, strike, offset.
RtfCharFormat fmt(const char* font, double size, quint32 colour = 0, bool b = false, bool i = false, bool u = false,
                  bool s = false, int offset = 0)
{
    return RtfCharFormat{QString::fromLatin1(font), size, colour, b, i, u, s, offset};
}

// Builds the paragraph through append; para(RtfAlignment::Center, {}) gives an aligned paragraph
// with no runs.
RtfParagraph para(RtfAlignment a, QList<RtfRun> runs)
{
    RtfParagraph p;
    p.alignment = a;
    for (const RtfRun& r : runs)
        p.append(r.text, r.format);
    return p;
}

struct Case {
    const char* description;
    RtfDocument model;
};

// The cases cover lower-case font names, a half-point size, offsets of ±60 and 120, a
// default-constructed paragraph, an empty centred paragraph, and text outside Latin-1.
QList<Case> cases()
{
    return {
        {"one plain paragraph", {{para(RtfAlignment::Left, {{"Hello world", fmt("verdana", 10)}})}}},
        {"every emphasis, a colour, a half size",
         {{para(RtfAlignment::Center,
                {{"bold ", fmt("verdana", 10, 0, true)},
                 {"italic ", fmt("verdana", 10, 0, false, true)},
                 {"under ", fmt("verdana", 10, 0, false, false, true)},
                 {"struck ", fmt("verdana", 10, 0, false, false, false, true)},
                 {"red", fmt("Times new roman", 10.5, 255)},
                 {" blue", fmt("Courier New", 28, 0xFF0000)}})}}},
        {"raised and lowered by three points, and by other distances",
         {{para(RtfAlignment::Right,
                {{"x", fmt("verdana", 12)},
                 {"2", fmt("verdana", 12, 0, false, false, false, false, 60)},
                 {" H", fmt("verdana", 12)},
                 {"2", fmt("verdana", 12, 0, false, false, false, false, -60)},
                 {"O", fmt("verdana", 12)},
                 {"up", fmt("verdana", 12, 0, false, false, false, false, 120)}})}}},
        {"empty paragraphs between, justified text",
         {{para(RtfAlignment::Left, {{"first", fmt("verdana", 10)}}), RtfParagraph{},
           para(RtfAlignment::Justify, {{"justified \u00e9\u20ac\u042f", fmt("verdana", 14, 0x008000)}}),
           para(RtfAlignment::Center, {})}}},
    };
}

} // namespace

TEST(RtfTextDocument, ModelToEditorAndBack)
{
    for (const Case& c : cases()) {
        QTextDocument doc;
        // The model fills the editor with one block per paragraph, which the block count checks.
        fill_text_document(doc, c.model);
        EXPECT_EQ(doc.blockCount(), c.model.paragraphs.size()) << c.description;
        // verdana 10 is the editor's default, used for any character whose font or size is unset.
        EXPECT_EQ(rtf_document(doc, fmt("verdana", 10)), c.model) << c.description;
        // Through the file as well: the page reads what the editor saved.
        const RtfDocument back = RtfReader::read(RtfWriter::write(rtf_document(doc, fmt("verdana", 10)))).document;
        EXPECT_EQ(back.plainText(), c.model.plainText()) << c.description;
        // After the file round trip, the page output must match, in addition to the text.
        EXPECT_EQ(ConvertTextRtfToHTML(back), ConvertTextRtfToHTML(c.model)) << c.description;
    }
}

TEST(RtfTextDocument, TextTypedOrPastedIntoTheEditor)
{
    QTextDocument doc;
    QTextCursor cursor(&doc);
    // Pasted text raised without a distance, a line break inside a block and
    // an embedded picture.
    QTextCharFormat sup;
    // A superscript with no distance given, as pasted text may have.
    sup.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    cursor.insertText(QStringLiteral("a"));
    cursor.insertText(QStringLiteral("b"), sup);
    // The line separator starts a second paragraph, and the object replacement character, a
    // picture, leaves no text, so the second paragraph is just "c".
    cursor.insertText(QString(QChar::LineSeparator) + QStringLiteral("c") + QChar(QChar::ObjectReplacementCharacter),
                      QTextCharFormat());
    const RtfDocument model = rtf_document(doc, fmt("verdana", 10));
    ASSERT_EQ(model.paragraphs.size(), 2);
    EXPECT_EQ(model.paragraphs[0].text(), "ab");
    // A superscript with no distance is raised by 60, three points.
    EXPECT_EQ(model.paragraphs[0].runs.last().format.offset, 60);
    EXPECT_EQ(model.paragraphs[1].text(), "c");
    // Unset font and size come from the editor's defaults.
    EXPECT_EQ(model.paragraphs[1].runs.first().format.font, "verdana");
    EXPECT_EQ(model.paragraphs[1].runs.first().format.size, 10.0);
}

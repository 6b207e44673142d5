/*
 * Checks that RtfWriter output reads back through RtfReader to an equal RtfDocument and converts
 * to the same HTML, and that the editor's file operations write the expected bytes and report
 * failures. The helpers load a file's bytes, parse RTF while recording any non-Ok status, and
 * build a character format from a font and a size. Each writer test writes a document, reads it
 * back and compares it with what went in. The editor tests work inside a QTemporaryDir, so every
 * page they save is removed with the test.
 */
#include "site/editor_file_ops.h"
#include "site/rtf_reader.h"
#include "site/rtf_to_html.h"
#include "site/rtf_writer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvane::site;

namespace {

// An open failure is recorded as a test failure, but readAll still runs and returns an empty
// array, so the caller's own comparison fails as well instead of the test stopping here.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// The document is returned even when the status is not Ok, so the caller's equality check reports
// the difference next to the RTF text printed here.
RtfDocument readBack(const QByteArray& rtf)
{
    const RtfReadResult r = RtfReader::read(rtf);
    EXPECT_EQ(r.status, RtfReadStatus::Ok) << rtf.toStdString();
    return r.document;
}

// Only the font and the size are set; every other field keeps its RtfCharFormat default, and the
// tests then change those fields one at a time.
RtfCharFormat fmt(const char* font, double size)
{
    RtfCharFormat f;
    f.font = QString::fromUtf8(font);
    f.size = size;
    return f;
}

} // namespace

TEST(RtfWriter, FixturesSurviveARoundTrip)
{
    // Each fixture comes from a different word processor. Reading it, rewriting it and reading it
    // again shows that the writer keeps everything the reader understood. KORVANE_SITE_TEST_DATA
    // is a string literal joined to "/" at compile time.
    for (const char* name : {"wordpad_page.rtf", "libreoffice_page.rtf", "word_page.rtf"}) {
        const RtfDocument original
            = readBack(fileBytes(QStringLiteral(KORVANE_SITE_TEST_DATA "/") + name));
        const QByteArray written = RtfWriter::write(original);
        EXPECT_EQ(readBack(written), original) << name << "\n" << written.toStdString();
        // Besides document equality, the rewritten bytes must give the same HTML as the parsed
        // fixture, so the page a visitor sees does not change.
        EXPECT_EQ(ConvertTextRtfToHTML(written), ConvertTextRtfToHTML(original)) << name;
    }
}

TEST(RtfWriter, EveryFormatAndAwkwardText)
{
    RtfDocument d;
    // The text mixes RTF control characters (braces, backslash), a tab, Latin-1, the euro sign,
    // Cyrillic, Japanese, a character outside the BMP and doubled spaces. The writer has to escape
    // or encode every one of them for the round trip to be equal.
    const QString awkward = QString::fromUtf8("{braces} \\ back\tslash caf\u00e9 \u20ac "
                                              "\u042f\u3042 \U0001F600  two  spaces");
    // f is changed between appends, so each run differs from the one before it. 13.5 checks that a
    // fractional size survives.
    RtfCharFormat f = fmt("Comic Sans MS", 13.5);
    RtfParagraph p;
    p.alignment = RtfAlignment::Center;
    p.append(awkward, f);
    f.bold = true;
    f.color = 0x123456;
    p.append(QStringLiteral("bold"), f);
    f.italic = f.underline = f.strike = true;
    f.offset = 60;
    p.append(QStringLiteral("all"), f);
    // A negative offset lowers the run, after the raised one above. The font change lets this last
    // run also check that a second font-table entry is written.
    f.offset = -120;
    f.font = QStringLiteral("Arial");
    p.append(QStringLiteral("low"), f);
    d.paragraphs.append(p);
    // The paragraph has no runs, yet it must come back as a paragraph of its own rather than being
    // dropped or merged.
    d.paragraphs.append(RtfParagraph{}); // an empty line
    RtfParagraph last;
    last.alignment = RtfAlignment::Justify;
    last.append(QStringLiteral("end"), fmt("Arial", 8));
    d.paragraphs.append(last);
    const QByteArray written = RtfWriter::write(d);
    EXPECT_EQ(readBack(written), d) << written.toStdString();
    // Only 7-bit bytes: nothing depends on how the file is later copied.
    for (char c : written)
        EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
}

TEST(RtfWriter, ThousandsOfFontsAndColours)
{
    // Every run in a font and colour of its own: the tables grow with the
    // document and the round trip stays linear.
    RtfDocument d;
    RtfParagraph p;
    for (int i = 0; i < 20000; ++i) {
        RtfCharFormat f = fmt(QByteArray("Font " + QByteArray::number(i)).constData(), 10);
        f.color = static_cast<quint32>(i + 1);
        p.append(QString::number(i % 10), f);
    }
    d.paragraphs.append(p);
    EXPECT_EQ(readBack(RtfWriter::write(d)), d);
}

TEST(RtfWriter, EmptyDocumentReadsBackEmpty)
{
    // An empty document must still produce RTF that reads back Ok, with no text and empty HTML.
    const QByteArray written = RtfWriter::write(RtfDocument{});
    EXPECT_EQ(readBack(written).plainText(), "");
    EXPECT_EQ(ConvertTextRtfToHTML(written), "");
}

TEST(EditorFileOps, SaveTextRtfWritesVerdana)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("qeltaPage.rtf");
    ASSERT_EQ(SaveTextRtf("Your texte here", path), RtfFileStatus::Ok);
    const QByteArray bytes = fileBytes(path);
    // \fs20 is in half points, so the HTML below shows 10pt. Both the header line and the \par
    // line end with CR LF.
    EXPECT_EQ(bytes, "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1036"
                     "{\\fonttbl{\\f0\\fnil\\fcharset0 verdana;}}\r\n"
                     "\\viewkind4\\uc1\\pard\\f0\\fs20 Your texte here\\par\r\n}\r\n");
    EXPECT_EQ(ConvertTextRtfToHTML(bytes),
              "<div ALIGN=LEFT><FONT FACE='Verdana' Style=\"font-size:10pt;\" "
              "Color='#000000'>Your texte here</FONT></div>");

    // Several lines, each its own paragraph, all in Verdana.
    ASSERT_EQ(SaveTextRtf("one\r\ntwo\nthree", path), RtfFileStatus::Ok);
    const RtfLoadResult loaded = LoadTextRtf(path);
    ASSERT_EQ(loaded.status, RtfFileStatus::Ok);
    ASSERT_EQ(loaded.document.paragraphs.size(), 3);
    for (const RtfParagraph& p : loaded.document.paragraphs)
        EXPECT_EQ(p.runs.front().format.font, "verdana");
    EXPECT_EQ(loaded.document.plainText(), "one\r\ntwo\r\nthree");
}

TEST(EditorFileOps, NewThenSaveWritesAnEmptyDocument)
{
    QTemporaryDir dir;
    const QString page = dir.filePath("qeltaPage.rtf");
    ASSERT_EQ(SaveTextRtf("Your texte here", page), RtfFileStatus::Ok);

    // The load fills the editor's document; nouveau empties it; rafraichir then saves that empty
    // document over qeltaPage.rtf in the given folder.
    EditorFileOps editor;
    ASSERT_EQ(editor.LoadTextRtf(page), RtfFileStatus::Ok);
    EXPECT_EQ(editor.document().plainText(), "Your texte here");
    editor.nouveau();
    ASSERT_EQ(editor.rafraichir(dir.path()), RtfFileStatus::Ok);

    const QByteArray bytes = fileBytes(page);
    EXPECT_TRUE(bytes.startsWith("{\\rtf1")) << bytes.toStdString();
    EXPECT_TRUE(bytes.endsWith("}\r\n\r\n")); // the RTF, then CR LF
    const RtfLoadResult loaded = LoadTextRtf(page);
    EXPECT_EQ(loaded.status, RtfFileStatus::Ok);
    EXPECT_EQ(loaded.document.plainText(), "");
    EXPECT_EQ(ConvertTextRtfToHTML(bytes), "");
}

TEST(EditorFileOps, SaveKeepsTheSpellingOnDiskAndReportsFailures)
{
    QTemporaryDir dir;
    // A page folder copied from elsewhere may spell the file differently.
    const QString existing = dir.filePath("QELTAPAGE.RTF");
    ASSERT_EQ(SaveTextRtf("old", existing), RtfFileStatus::Ok);
    EditorFileOps editor;
    // Saving through the editor also makes "new text" its document, and rafraichir then writes
    // that document into the folder.
    ASSERT_EQ(editor.SaveTextRtf("new text", dir.filePath("other.rtf")), RtfFileStatus::Ok);
    ASSERT_EQ(editor.rafraichir(dir.path()), RtfFileStatus::Ok);
    QStringList files = QDir(dir.path()).entryList(QDir::Files);
    files.sort();
    // Only two files exist, so rafraichir overwrote QELTAPAGE.RTF instead of creating a lower-case
    // qeltaPage.rtf beside it.
    EXPECT_EQ(files, QStringList({"QELTAPAGE.RTF", "other.rtf"}));
    EXPECT_EQ(LoadTextRtf(existing).document.plainText(), "new text");

    // A folder that does not exist and an empty path both report CannotWrite; a missing file to
    // load reports CannotRead.
    EXPECT_EQ(editor.rafraichir(dir.filePath("missing/folder")), RtfFileStatus::CannotWrite);
    EXPECT_EQ(editor.rafraichir(QString()), RtfFileStatus::CannotWrite);
    EXPECT_EQ(LoadTextRtf(dir.filePath("none.rtf")).status, RtfFileStatus::CannotRead);

    // A failed load keeps the text being edited.
    QFile junk(dir.filePath("junk.rtf"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not rtf at all");
    junk.close();
    EXPECT_EQ(editor.LoadTextRtf(junk.fileName()), RtfFileStatus::NotRtf);
    EXPECT_EQ(editor.document().plainText(), "new text");
}

// The editor control driven as a user drives it: keys typed into the text
// box, clicks on the toolbar buttons, the dialogs answered.
#include "site/rediger.h"
#include "site/rtf_reader.h"
#include "site/rtf_to_html.h"

#include "site_ui_support.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace korvane::site;
using namespace korvane::site::test;

namespace {

// The editor asks `folder` through selectedFolder on each use, so a test that changes or clears
// `folder` changes where a save goes. The fields are built in declaration order, so the site
// exists before the editor.
class EditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = site.folder(QStringLiteral("Menu 1"));
        editor.selectedFolder = [this] { return folder; };
        editor.resize(700, 400);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        // The text box has focus before any test types into it.
        box()->setFocus();
    }

    QTextEdit* box() { return editor.textBox(); }
    void press(const char* key) { click(editor.toolbar(), editor.button(QLatin1String(key))); }
    void type(const QString& text) { QTest::keyClicks(box(), text); }
    // Selects the `n` characters before the cursor with Shift+Left.
    void selectBack(int n)
    {
        for (int i = 0; i < n; ++i)
            QTest::keyClick(box(), Qt::Key_Left, Qt::ShiftModifier);
    }
    // Parses the page file the editor saved for `folder`. A bad status is recorded as a failure,
    // but the document is still returned.
    RtfDocument saved()
    {
        const RtfReadResult r = RtfReader::read(read_bytes(EditorFileOps::pageFile(folder)));
        EXPECT_EQ(r.status, RtfReadStatus::Ok);
        return r.document;
    }
    // Returns the first run whose text is exactly `text`, searching every paragraph. The pointer
    // points into `d`.
    const RtfRun* runWith(const RtfDocument& d, const QString& text)
    {
        for (const RtfParagraph& p : d.paragraphs)
            for (const RtfRun& r : p.runs)
                if (r.text == text)
                    return &r;
        return nullptr;
    }

    TempSite site;
    QString folder;
    Rediger editor;
};

} // namespace

TEST_F(EditorTest, StartsWithItsButtonsAndLists)
{
    // The expected order is the toolbar's order. Separators are skipped, and each action carries
    // its key in data().
    const QStringList keys{"OPEN", "ENREG", "NEW", "PRINT", "BOLD", "ITALIC", "UNDERLINE",
                           "LEFT", "CENTER", "RIGHT", "STRIKE", "EXPOSANT", "INDICE", "COLOR"};
    EXPECT_EQ(Rediger::keys(), keys);
    QStringList shown;
    for (QAction* a : editor.toolbar()->actions())
        if (!a->isSeparator())
            shown << a->data().toString();
    EXPECT_EQ(shown, keys);
    for (const QString& key : keys) {
        QAction* a = editor.button(key);
        ASSERT_NE(a, nullptr) << key.toStdString();
        EXPECT_FALSE(a->icon().isNull()) << key.toStdString();
        EXPECT_FALSE(a->toolTip().isEmpty()) << key.toStdString();
    }
    EXPECT_EQ(editor.button("ENREG")->toolTip(), "SAVE YOUR TEXT FOR YOUR HTML PAGE");
    EXPECT_EQ(editor.button("EXPOSANT")->toolTip(), "SELECTED TEXT IN EXPOSANT");

    QStringList fonts;
    for (int i = 0; i < editor.fontNames()->count(); ++i)
        fonts << editor.fontNames()->itemText(i);
    EXPECT_EQ(fonts, QFontDatabase::families());
    QStringList sizes;
    for (int i = 0; i < editor.fontSizes()->count(); ++i)
        sizes << editor.fontSizes()->itemText(i);
    EXPECT_EQ(sizes, QStringList({"4", "8", "12", "16", "20", "24", "28"}));
}

TEST_F(EditorTest, TypedTextWithBoldAndSuperscriptSurvivesSaveAndReload)
{
    // "Hello world x" ends at 13. Two Left moves put the cursor at 11, just after "world", which
    // spans 6..10.
    type("Hello world x");
    QTest::keyClick(box(), Qt::Key_Left);
    QTest::keyClick(box(), Qt::Key_Left);
    selectBack(5);
    ASSERT_EQ(box()->textCursor().selectedText(), "world");
    press("BOLD");
    EXPECT_TRUE(editor.button("BOLD")->isChecked());

    // After End and "2", the text is "Hello world x2", and the last character is selected.
    QTest::keyClick(box(), Qt::Key_End);
    type("2");
    selectBack(1);
    press("EXPOSANT");
    EXPECT_TRUE(editor.button("EXPOSANT")->isChecked());
    EXPECT_FALSE(editor.button("INDICE")->isChecked());

    press("ENREG");
    EXPECT_FALSE(editor.isModified());
    const RtfDocument doc = saved();
    ASSERT_EQ(doc.paragraphs.size(), 1);
    EXPECT_EQ(doc.plainText(), "Hello world x2");
    ASSERT_NE(runWith(doc, "world"), nullptr);
    EXPECT_TRUE(runWith(doc, "world")->format.bold);
    ASSERT_NE(runWith(doc, "2"), nullptr);
    // Superscript is stored as an offset of 60, and the run keeps the editor's default font name
    // in lower case.
    EXPECT_EQ(runWith(doc, "2")->format.offset, 60);
    EXPECT_EQ(runWith(doc, "2")->format.font, "verdana");
    // The file ends as the editor always wrote it: the RTF document, then CR LF.
    EXPECT_TRUE(read_bytes(EditorFileOps::pageFile(folder)).endsWith("}\r\n\r\n"));

    // Read back, the editor shows the same document, and the buttons follow
    // the cursor.
    Rediger other;
    // A second editor loads the saved file, so the document compared comes from the file alone.
    ASSERT_EQ(other.LoadTextRtf(EditorFileOps::pageFile(folder)), RtfFileStatus::Ok);
    EXPECT_EQ(other.document(), doc);
    QTextCursor c = other.textBox()->textCursor();
    // Position 8 is inside "world". At End, the cursor follows the superscript "2".
    c.setPosition(8); // inside "world"
    other.textBox()->setTextCursor(c);
    EXPECT_TRUE(other.button("BOLD")->isChecked());
    c.movePosition(QTextCursor::End);
    other.textBox()->setTextCursor(c);
    EXPECT_TRUE(other.button("EXPOSANT")->isChecked());
    // The page shows the superscript outside every other element.
    EXPECT_TRUE(ConvertTextRtfToHTML(doc).contains("<SUP><FONT FACE='Verdana'"));
    EXPECT_TRUE(ConvertTextRtfToHTML(doc).contains("<B><FONT FACE='Verdana'"));
}

TEST_F(EditorTest, OffsetButtonsToggleBackToTheLine)
{
    struct Row {
        const char* description;
        std::vector<const char*> presses;
        int offset;
        bool exposant, indice;
    };
    // Each row starts from NEW with "ab" and "b" selected. Pressing the same offset button twice,
    // or the other one on an offset run, brings the text back to the line.
    const Row rows[] = {
        {"superscript", {"EXPOSANT"}, 60, true, false},
        {"subscript", {"INDICE"}, -60, false, true},
        {"superscript pressed again", {"EXPOSANT", "EXPOSANT"}, 0, false, false},
        {"EXPOSANT on subscript", {"INDICE", "EXPOSANT"}, 0, false, false},
        {"INDICE on superscript", {"EXPOSANT", "INDICE"}, 0, false, false},
    };
    for (const Row& row : rows) {
        press("NEW");
        type("ab");
        selectBack(1);
        for (const char* key : row.presses)
            press(key);
        EXPECT_EQ(editor.button("EXPOSANT")->isChecked(), row.exposant) << row.description;
        EXPECT_EQ(editor.button("INDICE")->isChecked(), row.indice) << row.description;
        press("ENREG");
        const RtfRun* b = runWith(saved(), "b");
        if (row.offset == 0) {
            // Back at offset 0, "b" has the same format as "a" and is saved as part of one run.
            EXPECT_EQ(b, nullptr) << row.description << ": b merged back into the plain run";
            EXPECT_EQ(saved().paragraphs.first().runs.size(), 1) << row.description;
        } else {
            ASSERT_NE(b, nullptr) << row.description;
            EXPECT_EQ(b->format.offset, row.offset) << row.description;
        }
    }
}

TEST_F(EditorTest, EmphasisAlignmentAndTheLists)
{
    type("left line");
    QTest::keyClick(box(), Qt::Key_Return);
    type("second line");
    // CENTER applies only to the paragraph holding the cursor, the second line.
    press("CENTER");
    EXPECT_TRUE(editor.button("CENTER")->isChecked());
    EXPECT_FALSE(editor.button("LEFT")->isChecked());
    // Across both lines the alignments differ: none of the three is pressed.
    box()->selectAll();
    // Called directly so that the buttons reflect the selection spanning both lines.
    editor.boutons_presses();
    EXPECT_FALSE(editor.button("LEFT")->isChecked());
    EXPECT_FALSE(editor.button("CENTER")->isChecked());
    EXPECT_FALSE(editor.button("RIGHT")->isChecked());

    // Ctrl+End goes to the end of the document, so the four characters before it are "line" of
    // "second line".
    QTest::keyClick(box(), Qt::Key_End, Qt::ControlModifier);
    selectBack(4); // "line"
    press("ITALIC");
    press("UNDERLINE");
    press("STRIKE");
    // A size and a font typed into the lists apply to the selection.
    editor.fontSizes()->lineEdit()->selectAll();
    QTest::keyClicks(editor.fontSizes()->lineEdit(), "20");
    QTest::keyClick(editor.fontSizes()->lineEdit(), Qt::Key_Return);
    editor.fontNames()->lineEdit()->selectAll();
    QTest::keyClicks(editor.fontNames()->lineEdit(), "DejaVu Sans Mono");
    QTest::keyClick(editor.fontNames()->lineEdit(), Qt::Key_Return);
    press("ENREG");

    const RtfDocument doc = saved();
    ASSERT_EQ(doc.paragraphs.size(), 2);
    EXPECT_EQ(doc.paragraphs[0].alignment, RtfAlignment::Left);
    EXPECT_EQ(doc.paragraphs[1].alignment, RtfAlignment::Center);
    const RtfRun* line = runWith(doc, "line");
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->format.italic && line->format.underline && line->format.strike);
    EXPECT_FALSE(line->format.bold);
    EXPECT_EQ(line->format.size, 20.0);
    EXPECT_EQ(line->format.font, "DejaVu Sans Mono");

    // Moving into the formatted word shows its size and font in the lists.
    QTest::keyClick(box(), Qt::Key_Home, Qt::ControlModifier);
    // Ctrl+Home moves to unformatted text, which shows the size 10.
    EXPECT_EQ(editor.fontSizes()->currentText(), "10");
    QTest::keyClick(box(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(editor.fontSizes()->currentText(), "20");
    EXPECT_EQ(editor.fontNames()->currentText(), "DejaVu Sans Mono");
    EXPECT_TRUE(editor.button("ITALIC")->isChecked());
    EXPECT_TRUE(editor.button("STRIKE")->isChecked());
}

TEST_F(EditorTest, ColourFromTheColourDialog)
{
    type("plain red");
    // Without a selection the button does nothing.
    press("COLOR");
    // Gives a wrongly opened dialog time to appear before the check.
    QTest::qWait(50);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QColorDialog*>(w) && w->isVisible());

    // Selects "red", the last three characters.
    selectBack(3);
    press("COLOR");
    auto* dialog = wait_for_dialog<QColorDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->setCurrentColor(QColor(255, 0, 0));
    dialog->accept();
    press("ENREG");
    const RtfRun* red = runWith(saved(), "red");
    ASSERT_NE(red, nullptr);
    // Worked value: QColor(255, 0, 0) is stored as 0x0000FF.
    EXPECT_EQ(red->format.color, 0x0000FFu); // red in the low byte

    // Cancelling leaves the colour as it was.
    press("COLOR");
    dialog = wait_for_dialog<QColorDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->setCurrentColor(QColor(0, 0, 255));
    dialog->reject();
    press("ENREG");
    EXPECT_EQ(runWith(saved(), "red")->format.color, 0x0000FFu);
}

TEST_F(EditorTest, NewThenSaveWritesAnEmptyDocument)
{
    type("something");
    press("NEW");
    EXPECT_TRUE(box()->toPlainText().isEmpty());
    press("ENREG");
    const QByteArray bytes = read_bytes(EditorFileOps::pageFile(folder));
    // Even an empty document is written as RTF, and it converts to empty HTML.
    EXPECT_TRUE(bytes.startsWith("{\\rtf"));
    const RtfDocument doc = saved();
    EXPECT_EQ(doc.plainText(), "");
    EXPECT_EQ(ConvertTextRtfToHTML(doc), "");
}

TEST_F(EditorTest, SaveWithoutAPageSaysSo)
{
    // With an empty folder, the save has no page: a status message is sent and the text stays
    // modified.
    folder.clear();
    QString said;
    QObject::connect(&editor, &Rediger::statusMessage, [&](const QString& t) { said = t; });
    type("x");
    press("ENREG");
    EXPECT_FALSE(said.isEmpty());
    EXPECT_TRUE(editor.isModified());
}

TEST_F(EditorTest, OpenLoadsTheChosenFile)
{
    const QString path = site.path("other.rtf");
    // \fs40 is in half-points, so the run should load as size 20. The text typed before is
    // replaced.
    write_bytes(path, "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs40\\b Opened\\b0  text\\par}");
    type("before");
    press("OPEN");
    auto* dialog = wait_for_dialog<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->nameFilters().join(' ').contains("Fichiers au format RTF"));
    dialog->selectFile(path);
    // Called through QDialog because QFileDialog's own accept override is protected; the virtual
    // call still reaches it.
    static_cast<QDialog*>(dialog)->accept();
    // The file is loaded after the dialog closes, so the test polls for up to 3 s.
    ASSERT_TRUE(run_until([&] { return box()->toPlainText() == "Opened text"; }, 3000)) << box()->toPlainText().toStdString();
    const RtfRun* opened = runWith(editor.document(), "Opened");
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->format.bold);
    EXPECT_EQ(opened->format.size, 20.0);
}

TEST_F(EditorTest, PrintsThroughThePrintDialogOnAPdfPrinter)
{
    type("Printed page text");
    const QString pdf = site.path("page.pdf");
    // Printing to a PDF file lets the test check the output without a real printer.
    editor.printer().setOutputFormat(QPrinter::PdfFormat);
    editor.printer().setOutputFileName(pdf);
    press("PRINT");
    auto* dialog = wait_for_dialog<QPrintDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->accept();
    ASSERT_TRUE(run_until([&] { return QFileInfo(pdf).size() > 0; }, 5000));
    EXPECT_TRUE(read_bytes(pdf).startsWith("%PDF"));
    const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
    if (pdftotext.isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    QProcess p;
    // The "-" argument makes pdftotext write the extracted text to standard output.
    p.start(pdftotext, {pdf, "-"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_TRUE(p.readAllStandardOutput().contains("Printed page text"));
}

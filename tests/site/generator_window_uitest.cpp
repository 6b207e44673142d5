// The generator window driven with real clicks and keys: the tree filled as
// it opens, pages selected, options toggled, texts saved, the whole site
// built off the event thread; and a page typed in its editor reaching the
// browser through the real program.
#include "site/generator_window.h"
#include "site/rediger.h"
#include "site/site_files.h"

#include "core/settings.h"

#include "korvane_process.h"
#include "site_ui_support.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::site;
using namespace korvane::site::test;

namespace {

// Searches only the direct children of `parent` and returns the first whose column-0 text matches,
// or nullptr; a grandchild such as "Menu 11" must be looked up from its own parent.
QTreeWidgetItem* child_named(QTreeWidgetItem* parent, const QString& text)
{
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text)
            return parent->child(i);
    return nullptr;
}

// A click on a node of the tree, where the user sees it.
void click_node(QTreeWidget* tree, QTreeWidgetItem* item)
{
    // Scrolling first keeps the item's rectangle inside the viewport, so the click lands on the
    // row. The point is 30 pixels in from the item's left edge, at its vertical centre.
    tree->scrollToItem(item);
    const QRect r = tree->visualItemRect(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 30, r.center().y()));
}

// Collects column 1 of every top-level log row, which the tests read as the name of the page that
// row logged.
QStringList log_pages(QTreeWidget* log)
{
    QStringList pages;
    for (int i = 0; i < log->topLevelItemCount(); ++i)
        pages << log->topLevelItem(i)->text(1);
    return pages;
}

// SetUp lays out a site where Menu 1 holds two files and a subfolder Menu 11 with one file, and
// Menu 2 is empty. The settings file sits in the site's home. No window exists until a test calls
// open(), so a test can add files before the load reads them.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        site.file("Menu 1/a.jpg");
        site.file("Menu 1/notes.txt");
        site.file("Menu 1/Menu 11/x.txt");
        site.folder("Menu 2");
        settings = std::make_unique<core::Settings>(site.home() + "/Korvane.conf");
    }

    Generer_siteweb& open()
    {
        // Every address the window asks to open is captured in `opened`, where the tests inspect
        // it.
        window = std::make_unique<Generer_siteweb>(site.home(), *settings);
        window->openAddress = [this](const QString& a) { opened << a; };
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Waits up to 60 s for the build that runs at load. EXPECT rather than ASSERT lets the
        // calling test go on and report its own checks.
        EXPECT_TRUE(run_until([this] { return !window->generating(); }, 60000));
        return *window;
    }

    template <typename T>
    T* find(const char* name)
    {
        // A missing widget is reported as a failure naming it, and nullptr is still returned.
        // action() below does no such check.
        T* w = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QToolBar* bar(const char* name) { return find<QToolBar>(name); }
    QAction* action(const char* name) { return window->findChild<QAction*>(QLatin1String(name)); }
    QTreeWidgetItem* root() { return window->tree()->topLevelItem(0); }

    // Members are destroyed in reverse order, so the window goes before the settings it holds a
    // reference to, and both go before the temporary site.
    TempSite site;
    std::unique_ptr<core::Settings> settings;
    std::unique_ptr<Generer_siteweb> window;
    QStringList opened;
};

} // namespace

TEST_F(WindowTest, TreeFillsAsItOpensAndTheSiteIsBuiltAtLoad)
{
    Generer_siteweb& w = open();
    ASSERT_EQ(w.tree()->topLevelItemCount(), 1);
    EXPECT_EQ(root()->text(0), "Your web site");
    EXPECT_TRUE(root()->isExpanded());
    QTreeWidgetItem* menu1 = child_named(root(), "Menu 1");
    QTreeWidgetItem* menu2 = child_named(root(), "Menu 2");
    ASSERT_TRUE(menu1 && menu2);
    // Menu 1 holds files and a folder: one placeholder until it opens.
    ASSERT_EQ(menu1->childCount(), 1);
    // The placeholder is an item with empty text that stands in for children not yet listed.
    EXPECT_EQ(menu1->child(0)->text(0), "");
    // Menu 2 is empty, so it gets no child at all, not even a placeholder.
    EXPECT_EQ(menu2->childCount(), 0);

    // The build at load wrote the catalog and the options of folders with
    // content, and logged each page as it went.
    EXPECT_TRUE(site.read("Menu 1/qeltacatalog.xml").contains("<I0>a.jpg</I0>"));
    EXPECT_TRUE(site.exists("Menu 1/qeltaINI.xml"));
    EXPECT_TRUE(site.exists("Menu 1/Menu 11/qeltaINI.xml"));
    EXPECT_FALSE(site.exists("Menu 2/qeltaINI.xml"));
    // Menu 11 is logged even though the tree has not listed it yet, so the build walks the folders
    // on disk, not the nodes shown.
    const QStringList pages = log_pages(w.log());
    for (const char* page : {"Your web site", "Menu 1", "Menu 11", "Menu 2"})
        EXPECT_TRUE(pages.contains(page)) << page;
    EXPECT_FALSE(find<QProgressBar>("progress")->isVisible());
    // The root page is selected, its files made.
    EXPECT_EQ(w.selectedFolder(), w.rootFolder());
    // Selecting the root at load creates its page file, filled with the default text.
    EXPECT_TRUE(site.exists("qeltaPage.rtf"));
    EXPECT_EQ(w.editor()->textBox()->toPlainText(), "Your texte here");
    EXPECT_EQ(find<QLabel>("panel2")->text(), "Your web site ->");

    // Opening Menu 1 from the keyboard lists its folder, with a placeholder
    // of its own; closing and opening it again adds nothing.
    click_node(w.tree(), menu1);
    QTest::keyClick(w.tree(), Qt::Key_Right);
    ASSERT_TRUE(menu1->isExpanded());
    ASSERT_EQ(menu1->childCount(), 1);
    EXPECT_EQ(menu1->child(0)->text(0), "Menu 11");
    EXPECT_EQ(menu1->child(0)->childCount(), 1);
    // Collapsing and expanding again must not list Menu 11 a second time.
    QTest::keyClick(w.tree(), Qt::Key_Left);
    QTest::keyClick(w.tree(), Qt::Key_Right);
    EXPECT_EQ(menu1->childCount(), 1);
}

TEST_F(WindowTest, SelectingAPageLoadsItsFilesAndOptions)
{
    // These files are written before open(), so the window finds them when it first loads Menu 1.
    site.file("Menu 1/qeltaHTML.ini", "code of menu 1\r\n");
    site.file("Menu 1/qeltaAds.ini", "ads of menu 1\r\n");
    site.file("Menu 1/qeltaINI.xml", "<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>1</HTML_PAGE><RTF_TEXT>0</RTF_TEXT>"
                                     "<IMAGES>1</IMAGES><COUNT>7</COUNT></DEF></CAT>\r\n");
    site.file("Menu 1/qeltaPage.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Menu one text\\par}");
    Generer_siteweb& w = open();
    click_node(w.tree(), child_named(root(), "Menu 1"));
    ASSERT_EQ(w.selectedFolder(), w.rootFolder() + "Menu 1/");
    // The CR LF in the file shows as a single line break in the editor.
    EXPECT_EQ(find<QPlainTextEdit>("Text_HTML")->toPlainText(), "code of menu 1\n");
    EXPECT_EQ(find<QPlainTextEdit>("Text_Ads")->toPlainText(), "ads of menu 1\n");
    EXPECT_EQ(w.editor()->textBox()->toPlainText(), "Menu one text");
    // Check1_0, Check1_1 and Check1_2 follow HTML_PAGE, RTF_TEXT and IMAGES, which are stored as
    // 1, 0, 1 above.
    EXPECT_TRUE(find<QCheckBox>("Check1_0")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("Check1_1")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("Check1_2")->isChecked());
    EXPECT_EQ(find<QLabel>("panel2")->text(), "Menu 1 ->");

    // Unchecking IMAGES keeps the count.
    click_box(find<QCheckBox>("Check1_2"));
    // The file is rewritten with only IMAGES changed. COUNT and the trailing CR LF stay as they
    // were.
    EXPECT_EQ(site.read("Menu 1/qeltaINI.xml"),
              "<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>1</HTML_PAGE><RTF_TEXT>0</RTF_TEXT>"
              "<IMAGES>0</IMAGES><COUNT>7</COUNT></DEF></CAT>\r\n");

    // An empty folder becomes a page when it is selected.
    click_node(w.tree(), child_named(root(), "Menu 2"));
    EXPECT_EQ(w.selectedFolder(), w.rootFolder() + "Menu 2/");
    for (const char* f : {"qeltaPage.rtf", "qeltaAds.ini", "qeltaHTML.ini", "qeltaINI.xml"})
        EXPECT_TRUE(site.exists(QStringLiteral("Menu 2/") + f)) << f;
    // A new page starts with RTF_TEXT checked, unlike Menu 1, whose stored value is 0.
    EXPECT_TRUE(find<QCheckBox>("Check1_1")->isChecked());
    EXPECT_TRUE(find<QPlainTextEdit>("Text_Ads")->toPlainText().startsWith("<font size=4>HTML Ads</font>"));
}

TEST_F(WindowTest, ToolbarsSettingsAndStatusBar)
{
    Generer_siteweb& w = open();
    QToolBar* t1 = bar("Toolbar1");
    QToolBar* t2 = bar("Toolbar2");

    // The setting is written to the file at once, not only held in memory. Compile is enabled only
    // in "Site Web" mode.
    click(t1, action("Site Web"));
    EXPECT_TRUE(settings->boolValue("TypeSite"));
    EXPECT_TRUE(read_bytes(settings->path()).contains("TypeSite=True"));
    EXPECT_TRUE(action("Compile")->isEnabled());
    click(t1, action("Directories"));
    // The default of true means a false result proves a stored False.
    EXPECT_FALSE(settings->boolValue("TypeSite", true));
    EXPECT_TRUE(read_bytes(settings->path()).contains("TypeSite=False"));
    EXPECT_FALSE(action("Compile")->isEnabled());
    click(t1, action("Site Web"));
    click(t1, action("Build Menu"));
    ASSERT_FALSE(opened.isEmpty());
    // The address passed to openAddress is the root folder without its trailing slash.
    EXPECT_EQ(opened.last() + "/", w.rootFolder());

    // The editors: the HTML code box with SAVE and the log, then back.
    click(t2, action("HTML Code"));
    auto* html = find<QPlainTextEdit>("Text_HTML");
    EXPECT_TRUE(html->isVisible());
    EXPECT_FALSE(w.editor()->isVisible());
    EXPECT_TRUE(w.log()->isVisible());
    // SAVE is enabled only while a code box is shown. Switching back to RTF Text at the end
    // disables it again.
    EXPECT_TRUE(action("SAVE")->isEnabled());
    // Ctrl+A selects the box's whole content, so the typed text replaces it.
    html->setFocus();
    QTest::keyClick(html, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(html, "<b>my code</b>");
    QTest::keyClick(html, Qt::Key_Return);
    QTest::keyClicks(html, "<i>more</i>");
    click(t2, action("SAVE"));
    // The root is still selected, so the save goes to its file. Every line, including the last one
    // typed without Return, ends in CR LF.
    EXPECT_EQ(site.read("qeltaHTML.ini"), "<b>my code</b>\r\n<i>more</i>\r\n");
    click(t2, action("HTML Ads"));
    auto* ads = find<QPlainTextEdit>("Text_Ads");
    EXPECT_TRUE(ads->isVisible());
    ads->setFocus();
    QTest::keyClick(ads, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(ads, "buy");
    click(t2, action("SAVE"));
    EXPECT_EQ(site.read("qeltaAds.ini"), "buy\r\n");
    click(t2, action("RTF Text"));
    EXPECT_TRUE(w.editor()->isVisible());
    EXPECT_FALSE(w.log()->isVisible());
    EXPECT_FALSE(action("SAVE")->isEnabled());

    // The settings panel saves every change.
    auto* email = find<QLineEdit>("Email");
    auto* title = find<QLineEdit>("Title");
    EXPECT_EQ(title->text(), "Your website title here");
    email->setFocus();
    email->selectAll();
    QTest::keyClicks(email, "me@example.org");
    title->setFocus();
    title->selectAll();
    QTest::keyClicks(title, "My cams");
    // SAVE is never pressed: each keystroke reaches the settings directly.
    EXPECT_EQ(settings->value("Email"), "me@example.org");
    EXPECT_EQ(settings->value("Title"), "My cams");

    // A click on the second status panel opens the maker's site.
    opened.clear();
    QTest::mouseClick(find<QLabel>("panel2"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.first().startsWith("http://"));
}

TEST_F(WindowTest, WholeSiteBuildLeavesTheEventLoopFree)
{
    // A site large enough for the build to take a while.
    for (int i = 0; i < 300; ++i) {
        const QString f = QStringLiteral("Big %1/Page %2/").arg(i / 30).arg(i);
        site.file(f + "a.jpg");
        site.file(f + "b.gif");
    }
    Generer_siteweb& w = open();
    // Cleared so the final row count comes from this build alone.
    w.log()->clear();

    // A 10 ms timer records the longest gap between its timeouts. Work that held the event thread
    // would show up as one long gap.
    QElapsedTimer clock;
    qint64 last = 0, worstGap = 0;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worstGap = std::max(worstGap, now - last);
        last = now;
        ++ticks;
    });
    bool finished = false;
    BuildReport report;
    QObject::connect(&w, &Generer_siteweb::buildFinished, [&](const BuildReport& r) {
        finished = true;
        report = r;
    });
    clock.start();
    ticker.start(10);
    click(bar("Toolbar1"), action("Compile"));
    // The build is under way as soon as the click returns, and Compile stays disabled until it
    // ends.
    EXPECT_TRUE(w.generating());
    EXPECT_FALSE(action("Compile")->isEnabled());
    // While it builds, the window answers: the progress shows and the log
    // grows as pages are built.
    EXPECT_TRUE(find<QProgressBar>("progress")->isVisible());
    ASSERT_TRUE(run_until([&] { return finished; }, 120000));
    const qint64 took = clock.elapsed();
    ticker.stop();
    // Worked count: the root, Menu 1, Menu 11 and Menu 2, plus 10 Big menus and 300 pages, gives
    // 314 folders.
    EXPECT_EQ(report.folders, 1 + 3 + 10 + 300); // the fixture's three, the big menus, their pages
    // One catalog comes from the fixture's folders and one from each Page folder; the Big menus
    // hold only folders.
    EXPECT_EQ(report.catalogsWritten, 1 + 300);
    EXPECT_TRUE(report.failures.isEmpty());
    // One log row per folder built: 314.
    EXPECT_EQ(w.log()->topLevelItemCount(), 314);
    EXPECT_TRUE(site.read("Big 9/Page 299/qeltacatalog.xml").contains("<I1>b.gif</I1>"));
    // The allowed gap is the larger of 300 ms and a third of the build time. A 1500 ms build
    // allows 500 ms; a 600 ms build still allows 300 ms.
    EXPECT_LT(worstGap, std::max<qint64>(300, took / 3)) << "build took " << took << " ms";
    EXPECT_GT(ticks, 0);
    // RecordProperty adds these timings to gtest's XML report.
    RecordProperty("build_ms", int(took));
    RecordProperty("longest_event_loop_gap_ms", int(worstGap));
    EXPECT_TRUE(action("Compile")->isEnabled());
}

TEST(GeneratorWithTheProgram, TypedPageIsWhatTheServerAnswers)
{
    KorvaneProcess k;
    ASSERT_TRUE(k.started());
    // The window works on the running program's home and on the config file under its base
    // directory.
    core::Settings settings(k.base() + "/config/Korvane/Korvane.conf");
    Generer_siteweb w(k.home(), settings);
    QStringList opened;
    w.openAddress = [&](const QString& a) { opened << a; };
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(run_until([&] { return !w.generating(); }));

    // Sends a bare HTTP/1.0 GET to the program's port and keeps what follows the blank line after
    // the headers.
    const auto page = [&](const QByteArray& path) {
        const QByteArray reply = exchange(k.port(), "GET " + path + " HTTP/1.0\r\n\r\n").reply;
        return reply.mid(reply.indexOf("\r\n\r\n") + 4);
    };
    // "Site Web" turns the generated site on in the running program.
    click(w.findChild<QToolBar*>("Toolbar1"), w.findChild<QAction*>("Site Web"));
    // Polls for up to 10 s until the served Menu 1 page (the space written as %20) is the
    // generated one.
    ASSERT_TRUE(run_until([&] { return page("/menu%201/").contains("centerWindow("); }, 10000));

    QTreeWidgetItem* menu1 = child_named(w.tree()->topLevelItem(0), "Menu 1");
    ASSERT_NE(menu1, nullptr);
    click_node(w.tree(), menu1);
    ASSERT_EQ(w.selectedFolder(), w.rootFolder() + "Menu 1/");

    Rediger* e = w.editor();
    QTextEdit* box = e->textBox();
    // NEW empties the box before typing.
    click(e->toolbar(), e->button("NEW"));
    box->setFocus();
    QTest::keyClicks(box, "Bonjour monde rouge x2");
    // Puts the cursor at `from`, then selects the n characters before it. In "Bonjour monde rouge
    // x2", "monde" spans 8..12, so from 13 back 5 selects it; "rouge" ends before 19, and "2" is
    // at 21.
    const auto selectBack = [&](int from, int n) {
        QTextCursor c = box->textCursor();
        c.setPosition(from);
        box->setTextCursor(c);
        for (int i = 0; i < n; ++i)
            QTest::keyClick(box, Qt::Key_Left, Qt::ShiftModifier);
    };
    selectBack(13, 5); // monde
    click(e->toolbar(), e->button("BOLD"));
    selectBack(19, 5); // rouge
    click(e->toolbar(), e->button("COLOR"));
    auto* colours = wait_for_dialog<QColorDialog>();
    ASSERT_NE(colours, nullptr);
    colours->setCurrentColor(Qt::red);
    colours->accept();
    selectBack(22, 1); // 2
    click(e->toolbar(), e->button("EXPOSANT"));
    click(e->toolbar(), e->button("ENREG"));

    // At once, the page the program serves for that folder shows it.
    const QByteArray body = page("/menu%201/");
    EXPECT_TRUE(body.contains("<B><FONT FACE='Verdana' Style=\"font-size:10pt;\" Color='#000000'>monde</FONT></B>"))
        << body.toStdString();
    EXPECT_TRUE(body.contains("<FONT FACE='Verdana' Style=\"font-size:10pt;\" Color='#FF0000'>rouge</FONT>"));
    EXPECT_TRUE(body.contains("<SUP><FONT FACE='Verdana' Style=\"font-size:10pt;\" Color='#000000'>2</FONT></SUP>"));
    // Unformatted text is served inside its own FONT element too.
    EXPECT_TRUE(body.contains(">Bonjour </FONT>"));

    // The RTF TEXT box takes the text off the page.
    click_box(w.findChild<QCheckBox*>("Check1_1"));
    EXPECT_FALSE(page("/menu%201/").contains("monde"));
}

/*
 * Generated pages are checked against small sites built in temporary folders: the menu rows and
 * folder tree, the visit counter, the sections switched by the page options, picture catalogs and
 * the build report, linked folders, page files whose names differ only in letter case, the
 * generation log, and one whole page byte for byte. Each test makes a TempSite, constructs a
 * SiteGenerator on its root, then calls generer_page with page_context() or build_site and
 * inspects the HTML or the files on disk. The rtfToHtml, now and onLogged members are replaced by
 * lambdas so the output does not depend on the clock or on a real RTF converter.
 */
#include "site/site_files.h"
#include "site/site_generator.h"

#include "site_test_util.h"

#include "core/text.h"

#include <gtest/gtest.h>

using namespace korvane::site;
using korvane::site::test::TempSite;
using korvane::site::test::page_context;

namespace {

// Default options file: all three sections on and count 0; EveryRequestCountsOneVisit derives each
// expected file by replacing the count.
const QByteArray kDefaultIni =
    "<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>1</HTML_PAGE><RTF_TEXT>1</RTF_TEXT>"
    "<IMAGES>1</IMAGES><COUNT>0</COUNT></DEF></CAT>\r\n";

// Returns the menu rows that lie between the HOME row and the counter row.
QString menu_of(const QString& page)
{
    // The 18 skips the marker itself: "HOME" is 4 characters, "</a>" 4, "</td>" 5 and "</tr>" 5.
    const qsizetype from = page.indexOf("HOME</a></td></tr>") + 18;
    const qsizetype to = page.indexOf("<tr><td class=home><img src=\"Vyx_");
    return page.mid(from, to - from);
}

// Builds one image tag per character; "00001" gives five tags, four for 0 and the last for 1.
QString digits_html(const char* digits)
{
    QString html;
    for (const char* d = digits; *d; ++d)
        html += QStringLiteral("<img src=\"Vyx_%1.gif\" width=16 height=21>").arg(QChar(*d));
    return html;
}

// A first-level folder is listed whether or not it holds files, and its name is upper-cased in the
// menu.
TEST(SiteGenerator, TwoMenusOneWithAFileOneEmpty)
{
    TempSite site;
    site.file("Menu 1/notes.txt");
    site.folder("Menu 2");
    SiteGenerator gen(site.root());
    const auto page = gen.generer_page(site.root(), page_context());
    ASSERT_TRUE(page);
    EXPECT_EQ(menu_of(*page),
              "<tr><td class=lien2 nowrap><a href='http://82.1.2.3:801/Menu 1/' class=lien2>MENU 1</a></td></tr>"
              "<tr><td class=lien2 nowrap><a href='http://82.1.2.3:801/Menu 2/' class=lien2>MENU 2</a></td></tr>");

    const SiteTree& tree = gen.tree();
    // Three folders: the root and the two menus.
    EXPECT_EQ(tree.folderCount(), 3);
    // The key is looked up with the folder name in lower case, while the node's text keeps the
    // spelling on disk.
    const int menu2 = tree.findByKey(site.root() + "/menu 2/");
    ASSERT_NE(menu2, SiteTree::kNone);
    EXPECT_EQ(tree.node(menu2).text, "Menu 2");
    EXPECT_TRUE(tree.node(menu2).children.empty()) << "an empty folder gets no placeholder";
    // An empty folder gets no catalog.
    EXPECT_FALSE(site.exists("Menu 2/qeltacatalog.xml"));
    // Generating the root page selects the root, whose label is "Your web site".
    EXPECT_EQ(tree.selectedText(), "Your web site");
}

// First-level folders come in name order, and the selected page's branch is listed depth first
// under its parent, with sibling Menu 12 after Menu 11's whole subtree.
TEST(SiteGenerator, DeepFoldersFollowTheirParentsDepthFirst)
{
    TempSite site;
    site.folder("Menu 1/Menu 11/Deep/d5/d6 folder with a long name");
    site.folder("Menu 1/Menu 12");
    site.folder("A very long first level folder");
    SiteGenerator gen(site.root());
    const auto page = gen.generer_page(site.path("Menu 1/Menu 11/"), page_context());
    ASSERT_TRUE(page);
    const QString base = "<a href='http://82.1.2.3:801/";
    // The class number follows depth and stops at lien5; the indent is one &nbsp; per level below
    // the first, stopping at three. First-level names are cut to 22 characters ("A VERY LONG FIRST
    // LEVE"), and the deepest row here to 24 ("d6 folder with a long na").
    EXPECT_EQ(menu_of(*page),
              "<tr><td class=lien2 nowrap>" + base + "A very long first level folder/' class=lien2>A VERY LONG FIRST LEVE</a></td></tr>"
              "<tr><td class=lien2 nowrap>" + base + "Menu 1/' class=lien2>MENU 1</a></td></tr>"
              "<tr><td class=lien3 nowrap>&nbsp;" + base + "Menu 1/Menu 11/' class=lien3>Menu 11</a></td></tr>"
              "<tr><td class=lien4 nowrap>&nbsp;&nbsp;" + base + "Menu 1/Menu 11/Deep/' class=lien4>Deep</a></td></tr>"
              "<tr><td class=lien5 nowrap>&nbsp;&nbsp;&nbsp;" + base + "Menu 1/Menu 11/Deep/d5/' class=lien5>d5</a></td></tr>"
              "<tr><td class=lien5 nowrap>&nbsp;&nbsp;&nbsp;" + base
                  + "Menu 1/Menu 11/Deep/d5/d6 folder with a long name/' class=lien5>d6 folder with a long na</a></td></tr>"
              "<tr><td class=lien3 nowrap>&nbsp;" + base + "Menu 1/Menu 12/' class=lien3>Menu 12</a></td></tr>");
    const int node = gen.tree().findByKey(site.path("A very long first level folder/"));
    ASSERT_NE(node, SiteTree::kNone);
    // Only the menu row is cut; the tree keeps the whole folder name.
    EXPECT_EQ(gen.tree().node(node).text, "A very long first level folder") << "the tree shows the whole name";
    // The selected text is the requested page's folder name.
    EXPECT_EQ(gen.tree().selectedText(), "Menu 11");
}

TEST(SiteGenerator, EveryRequestCountsOneVisit)
{
    TempSite site;
    const QString folder = site.folder("Menu 1");
    SiteGenerator gen(site.root());
    // Each call counts one visit: the page shows the count as five digits, "00003" on the third
    // call, and the options file holds the same count.
    for (int visit = 1; visit <= 3; ++visit) {
        const auto page = gen.generer_page(folder, page_context());
        ASSERT_TRUE(page);
        const QString digits = QStringLiteral("0000%1").arg(visit);
        EXPECT_TRUE(page->contains("<tr><td class=home>" + digits_html(digits.toLatin1().constData()) + "</td></tr></table>"))
            << visit;
        EXPECT_EQ(site.read("Menu 1/qeltaINI.xml"), QByteArray(kDefaultIni).replace("<COUNT>0<", "<COUNT>" + QByteArray::number(visit) + "<"));
    }
}

TEST(SiteGenerator, NoAddressNoPage)
{
    TempSite site;
    const QString folder = site.folder("Menu 1");
    SiteGenerator gen(site.root());
    PageContext ctx = page_context();
    // Without a current address there is no link base for the menu.
    ctx.currentIP.clear();
    // The page is replaced by a fixed wait message, and the visit counter is never touched.
    EXPECT_EQ(gen.generer_page(folder, ctx),
              "<center><h3>Sorry, webserver configuration at this moment. Please wait</h3></center>");
    EXPECT_FALSE(site.exists("Menu 1/qeltaINI.xml")) << "no page, no visit counted";
}

TEST(SiteGenerator, FirstGenerationCreatesThePageFiles)
{
    TempSite site;
    const QString folder = site.folder("Menu 1");
    SiteGenerator gen(site.root());
    ASSERT_TRUE(gen.generer_page(folder, page_context()));
    // A page's first generation creates these four files.
    for (const char* f : {"qeltaINI.xml", "qeltaPage.rtf", "qeltaAds.ini", "qeltaHTML.ini"})
        EXPECT_TRUE(site.exists(QStringLiteral("Menu 1/") + f)) << f;
}

TEST(SiteGenerator, SectionsFollowTheOptions)
{
    TempSite site;
    const QString folder = site.folder("p");
    // The byte \xe9 is read as Latin-1 and must come out escaped as &#233.
    site.file("p/qeltaHTML.ini", "<b>caf\xe9</b>\r\n");
    site.file("p/qeltaAds.ini", "Buy <i>now</i>\r\n");
    site.file("p/qeltaPage.rtf", "{\\rtf1 hello}");
    SiteGenerator gen(site.root());
    QByteArray seenRtf;
    // The converter must receive the RTF file's raw bytes; its result fills the rich text section.
    gen.rtfToHtml = [&](const QByteArray& rtf) { seenRtf = rtf; return QStringLiteral("<div ALIGN=LEFT>RICH</div>"); };

    auto page = gen.generer_page(folder, page_context());
    ASSERT_TRUE(page);
    EXPECT_EQ(seenRtf, QByteArray("{\\rtf1 hello}"));
    const QString html = "<table><tr><Td valign=top align=left width=480 background-color=\"#87C9C8\"><b>caf&#233</b>\r\n</TD></TR></TABLE><br>";
    const QString rich = "<table><tr><Td valign=top align=center width=480 background-color=\"#87C9C8\"><div ALIGN=LEFT>RICH</div></TD></TR></TABLE><br>";
    // The HTML code section comes before the rich text section in the same column.
    EXPECT_TRUE(page->contains("</TD><TD valign=top align=center>" + html + rich + "</TD></TR>"));
    EXPECT_TRUE(page->contains("<td valign=middle align=center>Buy <i>now</i>\r\n</td>"));

    // Fields are given in the order HTML page, rich text, images, as these calls show: {false,
    // false, true} turns both text sections off.
    ASSERT_EQ(write_page_options(folder, {false, false, true}), OptionsWrite::Written);
    page = gen.generer_page(folder, page_context());
    EXPECT_TRUE(page->contains("</TD><TD valign=top align=center></TD></TR>")) << "both sections off";

    ASSERT_EQ(write_page_options(folder, {false, true, true}), OptionsWrite::Written);
    gen.rtfToHtml = [](const QByteArray&) { return QString(); };
    page = gen.generer_page(folder, page_context());
    // With the rich text option on, an empty conversion still drops the whole section rather than
    // leaving an empty table.
    EXPECT_TRUE(page->contains("</TD><TD valign=top align=center></TD></TR>")) << "empty rich text drops its section";
}

TEST(SiteGenerator, TitleMailAndWebcam)
{
    TempSite site;
    SiteGenerator gen(site.root());
    PageContext ctx = page_context();
    // An empty title leaves an &nbsp; in the red title cell.
    ctx.title.clear();
    auto page = gen.generer_page(site.root(), ctx);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->contains("<TD bgcolor=Red align=center><b>&nbsp;</b></TD>"));
    EXPECT_TRUE(page->contains("<hr>Email bob: <a href=\"mailto:me@example.org\" class=home>me@example.org</a></td></tr></TABLE></BODY></HTML>"));
    EXPECT_TRUE(page->contains("<tr><td class=home><center><img src=\"Vyx_webcam_closed.jpg\" width=160 height=120 border=2></center></td></tr>"));
    // A non-zero image width switches the closed-webcam picture to the stream.
    ctx.imageWidth = 320;
    page = gen.generer_page(site.root(), ctx);
    EXPECT_TRUE(page->contains("<tr><td class=home><center><img src=\"/stream.mjpg\""));
}

TEST(SiteGenerator, GalleryNeedsPicturesACatalogAndTheOption)
{
    TempSite site;
    const QString folder = site.folder("Photos");
    site.file("Photos/a.jpg");
    site.file("Photos/b.GIF");
    SiteGenerator gen(site.root());

    auto page = gen.generer_page(folder, page_context());
    ASSERT_TRUE(page);
    // Pictures and the option are not enough: the page shows a notice until a build has written
    // the catalog.
    EXPECT_FALSE(page->contains("<xml id=\"xmldso\"")) << "no catalog before the first build";
    EXPECT_TRUE(page->contains("You need to generate the site one time to see yours images"));

    gen.build_site();
    page = gen.generer_page(folder, page_context());
    // After the build, the data island lists the pictures in name order and then one
    // Vyx_webcam_closed.jpg to fill the short group.
    EXPECT_TRUE(page->contains("<TITLE>Korvane</TITLE><xml id=\"xmldso\" async=\"false\"><?xml version=\"1.0\"?><CAT><DEF>"
                               "<I0>a.jpg</I0><I1>b.GIF</I1><I2>Vyx_webcam_closed.jpg</I2>"));
    EXPECT_TRUE(page->contains("</DEF></CAT></xml><script langage=javascript>"));
    EXPECT_TRUE(page->contains("</TABLE><br>\t<script type=\"text/javascript\">"));

    // Turning the images option off removes the data island even though the catalog exists.
    ASSERT_EQ(write_page_options(folder, {true, true, false}), OptionsWrite::Written);
    page = gen.generer_page(folder, page_context());
    EXPECT_FALSE(page->contains("xmldso"));

    // Another page of the site does not show this folder's pictures.
    page = gen.generer_page(site.root(), page_context());
    // The root has no pictures and no catalog of its own.
    EXPECT_FALSE(page->contains("xmldso"));
}

// A root that holds only a picture and no menu folder still gets its catalog and the gallery
// script.
TEST(SiteGenerator, PicturesOfARootWithoutMenuFolders)
{
    TempSite site;
    site.file("me.jpg");
    SiteGenerator gen(site.root());
    gen.build_site();
    const auto page = gen.generer_page(site.root(), page_context());
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->contains("<I0>me.jpg</I0>"));
    EXPECT_TRUE(page->contains("\t<script type=\"text/javascript\">"));
}

// Folders here are the root plus Six, Seven, Text only, Empty, Parent, Child and Odd, which makes
// 8.
TEST(SiteBuild, CatalogsAndMissingOptionsFiles)
{
    TempSite site;
    for (int i = 1; i <= 6; ++i)
        site.file(QStringLiteral("Six/p%1.jpg").arg(i));
    for (int i = 1; i <= 7; ++i)
        site.file(QStringLiteral("Seven/p%1.bmp").arg(i));
    site.file("Seven/notes.txt");
    site.file("Text only/readme.txt");
    site.file("Text only/qeltacatalog.xml", "stale");
    site.folder("Empty");
    site.folder("Parent/Child");
    site.file("Odd/a&b.jpg");
    site.file("Odd/qeltaINI.xml", "<CAT><DEF><COUNT>9</COUNT></DEF></CAT>\r\n");

    SiteGenerator gen(site.root());
    const BuildReport report = gen.build_site();
    EXPECT_EQ(report.folders, 8);
    // Catalogs are written for Six, Seven and Odd, the folders with pictures; the stale one in
    // Text only is removed.
    EXPECT_EQ(report.catalogsWritten, 3);
    EXPECT_EQ(report.catalogsRemoved, 1);
    // Options files are created for folders with files or subfolders that lack one; Odd already
    // has one, Empty and Child hold nothing, and the root is left out.
    EXPECT_EQ(report.optionsCreated, 4) << "Six, Seven, Text only, Parent";
    EXPECT_TRUE(report.failures.isEmpty());

    const QByteArray six = site.read("Six/qeltacatalog.xml");
    EXPECT_EQ(six, "<?xml version=\"1.0\"?>\r\n<CAT>\r\n<DEF>\r\n<I0>p1.jpg</I0>\r\n<I1>p2.jpg</I1>\r\n<I2>p3.jpg</I2>\r\n"
                   "<I3>p4.jpg</I3>\r\n<I4>p5.jpg</I4>\r\n<I5>p6.jpg</I5>\r\n</DEF>\r\n</CAT>\r\n");
    const QByteArray seven = site.read("Seven/qeltacatalog.xml");
    // Pictures go six to a group: seven pictures give one full group, then p7.bmp followed by a
    // single filler picture.
    EXPECT_TRUE(seven.contains("</DEF>\r\n<DEF>\r\n<I0>p7.bmp</I0>\r\n<I1>Vyx_webcam_closed.jpg</I1>\r\n"));
    EXPECT_EQ(seven.count("<DEF>"), 2);
    // In Odd, the filler takes I0, so the picture whose name holds & is not listed there.
    EXPECT_TRUE(site.read("Odd/qeltacatalog.xml").contains("<I0>Vyx_webcam_closed.jpg</I0>"));
    EXPECT_FALSE(site.exists("Text only/qeltacatalog.xml"));
    EXPECT_EQ(site.read("Six/qeltaINI.xml"), kDefaultIni);
    // An existing options file is left exactly as it was, even one without the other settings.
    EXPECT_EQ(site.read("Odd/qeltaINI.xml"), QByteArray("<CAT><DEF><COUNT>9</COUNT></DEF></CAT>\r\n"));
    EXPECT_TRUE(site.exists("Parent/qeltaINI.xml"));
    EXPECT_FALSE(site.exists("Empty/qeltaINI.xml"));
    EXPECT_FALSE(site.exists("Parent/Child/qeltaINI.xml"));
    EXPECT_FALSE(site.exists("qeltaINI.xml")) << "the root is not a menu folder";
    // Pages are not generated by a build.
    EXPECT_FALSE(site.exists("Six/qeltaAds.ini"));
}

TEST(SiteBuild, ThreeHundredThirtySevenPictures)
{
    TempSite site;
    for (int i = 1; i <= 337; ++i)
        site.file(QStringLiteral("Many/p%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
    SiteGenerator gen(site.root());
    gen.build_site();
    const QByteArray catalog = site.read("Many/qeltacatalog.xml");
    // 337 pictures give 56 full groups of six ending at p336; the 337th is left out and no filler
    // is added.
    EXPECT_EQ(catalog.count("<DEF>"), 56);
    EXPECT_EQ(catalog.count("</DEF>"), 56);
    EXPECT_TRUE(catalog.contains("<I5>p336.jpg</I5>"));
    EXPECT_FALSE(catalog.contains("p337.jpg"));
    EXPECT_FALSE(catalog.contains("Vyx_webcam_closed.jpg"));
}

TEST(SiteGenerator, LinkedFoldersNeitherLoopNorLeaveTheSite)
{
    TempSite site;
    site.folder("Menu 1");
    QTemporaryDir outside;
    // A link inside the site that points back to the root, which the build must get through
    // without looping.
    ASSERT_TRUE(QFile::link(site.root(), site.path("Menu 1/loop")));
    // A link at the top of the site that points to a folder outside it.
    ASSERT_TRUE(QFile::link(outside.path(), site.path("Elsewhere")));
    SiteGenerator gen(site.root());
    const BuildReport report = gen.build_site();
    EXPECT_TRUE(report.failures.isEmpty());
    // The outside link never enters the tree.
    EXPECT_EQ(gen.tree().findByKey(site.path("Elsewhere/")), SiteTree::kNone);
    // The loop link is listed once as a folder, and the build still ends without failures.
    EXPECT_NE(gen.tree().findByKey(site.path("Menu 1/loop/")), SiteTree::kNone);
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files).size(), 0) << "nothing written outside the site";
}

TEST(SiteGenerator, PageFilesSpelledOtherwiseAreTheOnesUsed)
{
    TempSite site;
    const QString folder = site.folder("Old");
    site.file("Old/A.JPG");
    site.file("Old/QELTAINI.XML", "<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>1</HTML_PAGE><RTF_TEXT>0</RTF_TEXT>"
                                  "<IMAGES>1</IMAGES><COUNT>41</COUNT></DEF></CAT>\r\n");
    site.file("Old/QeltaAds.INI", "old ads\r\n");
    site.file("Old/QELTACATALOG.XML", "stale");
    SiteGenerator gen(site.root());
    gen.build_site();
    // The build rewrites the catalog under its existing upper-case name and never adds a
    // lower-case twin.
    EXPECT_TRUE(site.read("Old/QELTACATALOG.XML").contains("<I0>A.JPG</I0>")) << "rewritten under its own name";
    EXPECT_FALSE(site.exists("Old/qeltacatalog.xml"));
    EXPECT_FALSE(site.exists("Old/qeltaINI.xml"));

    const auto page = gen.generer_page(folder, page_context());
    ASSERT_TRUE(page);
    // The page reads the count 41 from QELTAINI.XML and shows 42, and the ads text comes from
    // QeltaAds.INI.
    EXPECT_TRUE(page->contains(digits_html("00042")));
    EXPECT_TRUE(site.read("Old/QELTAINI.XML").contains("<COUNT>42</COUNT>"));
    EXPECT_TRUE(page->contains("<td valign=middle align=center>old ads\r\n</td>"));
    EXPECT_TRUE(page->contains("<I0>A.JPG</I0>"));
    EXPECT_FALSE(site.exists("Old/qeltaINI.xml"));
    EXPECT_FALSE(site.exists("Old/qeltaAds.ini"));
    // A page file with no spelling on disk is created under the default spelling.
    EXPECT_TRUE(site.exists("Old/qeltaHTML.ini")) << "a missing one is still created";
}

TEST(GenerationLog, OneEntryPerPage)
{
    TempSite site;
    const QString folder = site.folder("Menu 1");
    SiteGenerator gen(site.root());
    // A fixed clock, so the log entries can be compared exactly.
    gen.now = [] { return QDateTime(QDate(2026, 12, 12), QTime(9, 5, 7)); };
    QStringList rows;
    // onLogged receives the time and the page label separately, once per generated page.
    gen.onLogged = [&](const QString& when, const QString& page) { rows << when + "|" + page; };
    QString log;
    gen.generer_page(folder, page_context(), &log);
    gen.generer_page(site.root(), page_context(), &log);
    // Each entry is the time, two spaces and the page label, ended by "@@"; the root's label is
    // "Your web site".
    EXPECT_EQ(log, "2026-12-12 09:05:07  Menu 1@@2026-12-12 09:05:07  Your web site@@");
    EXPECT_EQ(rows, (QStringList{"2026-12-12 09:05:07|Menu 1", "2026-12-12 09:05:07|Your web site"}));

    log.clear();
    gen.build_site();
    EXPECT_TRUE(log.isEmpty()) << "a build generates no page";
}

TEST(GenerationLog, KeepsTheNewestEntries)
{
    TempSite site;
    SiteGenerator gen(site.root());
    QString log;
    // Four times as many appends as kept entries, enough to force several trims.
    const int total = 4 * SiteGenerator::kLogEntriesKept;
    for (int i = 0; i < total; ++i) {
        gen.append_log(log, QStringLiteral("2026-12-12 09:05:07  page %1@@").arg(i));
        if (i % 997 == 0) {
            // Every 997th append checks that the log never grows past a quarter more than
            // kLogEntriesKept, plus one.
            ASSERT_LE(log.count("@@"), SiteGenerator::kLogEntriesKept * 5 / 4 + 1) << i;
        }
    }
    EXPECT_GE(log.count("@@"), SiteGenerator::kLogEntriesKept);
    EXPECT_TRUE(log.endsWith(QStringLiteral("  page %1@@").arg(total - 1)));
    const qsizetype first = log.indexOf("page ") + 5;
    const int oldest = log.mid(first, log.indexOf("@@") - first).toInt();
    // The oldest remaining index must equal total minus the number of entries kept: trimming
    // removes only whole entries from the front and leaves no gaps.
    EXPECT_EQ(oldest, total - log.count("@@")) << "the oldest entries go first, whole";
}

} // namespace

namespace {

// The whole page of a small site, byte for byte, against a reviewed copy.
TEST(SiteGenerator, WholePageOfASmallSite)
{
    TempSite site;
    site.file("Menu 1/photo.jpg");
    site.file("Menu 1/qeltaAds.ini", "Ads \xe9t\xe9\r\n");
    site.file("Menu 1/qeltaHTML.ini", "<b>Hi</b>\r\n");
    site.file("Menu 1/qeltaPage.rtf", "{\\rtf1 x}");
    site.file("Menu 1/qeltaINI.xml", "<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>1</HTML_PAGE><RTF_TEXT>1</RTF_TEXT>"
                                     "<IMAGES>1</IMAGES><COUNT>41</COUNT></DEF></CAT>\r\n");
    site.file("Menu 1/Menu 11/a.txt");
    site.folder("Menu 2");
    SiteGenerator gen(site.root());
    // A fixed rich text result keeps the page independent of any real RTF converter.
    gen.rtfToHtml = [](const QByteArray&) { return QStringLiteral("<div ALIGN=LEFT>RICH</div>"); };
    // The build writes Menu 1's catalog, so the gallery part is present in the compared page.
    gen.build_site();
    PageContext ctx = page_context();
    ctx.directoryHost = QStringLiteral("dir.example");
    ctx.makerSite = QStringLiteral("http://maker.example/");
    ctx.makerName = QStringLiteral("Maker");
    const auto page = gen.generer_page(site.path("Menu 1/"), ctx);
    ASSERT_TRUE(page);
    // The page is compared as encoded bytes, the form the stored copy is in.
    const QByteArray actual = korvane::core::to_ansi(*page);
    const QByteArray expected = korvane::site::test::read_bytes(QStringLiteral(KORVANE_SITE_TEST_DATA "/menu1_page.html"));
    // On a mismatch, the actual bytes are written to the temporary folder so they can be compared
    // with the stored copy.
    if (actual != expected)
        korvane::site::test::write_bytes(QDir::tempPath() + "/menu1_page.actual.html", actual);
    EXPECT_EQ(actual, expected) << "actual page written to " << QDir::tempPath().toStdString() << "/menu1_page.actual.html";
}

} // namespace

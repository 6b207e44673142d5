/*
 * Page fragments are checked one function at a time: folder paths relative to the site root and
 * their menu depth, menu rows, the webcam block, the HTML, rich text and ads sections with their
 * default texts, the data island, the style and script blocks, and the encoded page assembly. Each
 * test calls a function with a PageContext or plain strings and compares the HTML it returns,
 * whole or in part.
 */
#include "site/page_parts.h"

#include "site_test_util.h"

#include "core/text.h"

#include <gtest/gtest.h>

using namespace korvane::site;

namespace {

// Only the current address is set; the links below show 801 as the port when none is set.
PageContext context()
{
    PageContext ctx;
    ctx.currentIP = QStringLiteral("82.1.2.3");
    return ctx;
}

// The root prefix is removed even when its case differs, as the lower-case "yourwebsite" row
// shows.
TEST(MenuPath, RelAndDepth)
{
    struct Row { const char* key; const char* rel; int depth; };
    // Depth is the number of folders in the relative path plus one, stopping at 5: "a/b/c/d/" and
    // "a/b/c/d/e/" both give 5.
    const Row rows[] = {
        {"/h/YourWebSite/Menu 1/", "Menu 1/", 2},
        {"/h/YourWebSite/Menu 1/Menu 11/", "Menu 1/Menu 11/", 3},
        {"/h/yourwebsite/Menu 1/Menu 11/Deep/", "Menu 1/Menu 11/Deep/", 4},
        {"/h/YourWebSite/a/b/c/d/", "a/b/c/d/", 5},
        {"/h/YourWebSite/a/b/c/d/e/", "a/b/c/d/e/", 5},
    };
    for (const Row& r : rows) {
        const QString rel = menu_rel(QString::fromUtf8(r.key), QStringLiteral("/h/YourWebSite/"));
        EXPECT_EQ(rel, QString::fromUtf8(r.rel)) << r.key;
        EXPECT_EQ(menu_depth(rel), r.depth) << r.key;
    }
}

// Only first-level names are upper-cased; a third-level name is cut at 25 characters ("Deep folder
// with a long n").
TEST(MenuRow, ClassIndentAndCut)
{
    struct Row { const char* what; const char* name; const char* rel; int depth; const char* row; };
    const Row rows[] = {
        {"first level, upper-cased", "Menu 1", "Menu 1/", 2,
         "<tr><td class=lien2 nowrap><a href='http://82.1.2.3:801/Menu 1/' class=lien2>MENU 1</a></td></tr>"},
        {"first level cut at 22", "A very long menu folder name", "A very long menu folder name/", 2,
         "<tr><td class=lien2 nowrap><a href='http://82.1.2.3:801/A very long menu folder name/' "
         "class=lien2>A VERY LONG MENU FOLDE</a></td></tr>"},
        {"third level: two spaces, cut at 25", "Deep folder with a long name", "Menu 1/Menu 11/Deep folder with a long name/", 4,
         "<tr><td class=lien4 nowrap>&nbsp;&nbsp;<a href='http://82.1.2.3:801/Menu 1/Menu 11/Deep folder with a long name/' "
         "class=lien4>Deep folder with a long n</a></td></tr>"},
        {"second level keeps its case", "Menu 11", "Menu 1/Menu 11/", 3,
         "<tr><td class=lien3 nowrap>&nbsp;<a href='http://82.1.2.3:801/Menu 1/Menu 11/' class=lien3>Menu 11</a></td></tr>"},
        {"fifth level and deeper", "f", "a/b/c/d/e/f/", 5,
         "<tr><td class=lien5 nowrap>&nbsp;&nbsp;&nbsp;<a href='http://82.1.2.3:801/a/b/c/d/e/f/' class=lien5>f</a></td></tr>"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(menu_row(QString::fromUtf8(r.name), QString::fromUtf8(r.rel), r.depth, context()), QString::fromUtf8(r.row))
            << r.what;
}

TEST(MenuRow, LinksNameThePortTheServerListensOn)
{
    PageContext ctx = context();
    ctx.port = 8080;
    // Links carry the context's port, not the default.
    EXPECT_TRUE(menu_row("Menu 1", "Menu 1/", 2, ctx).contains("href='http://82.1.2.3:8080/Menu 1/'"));
}

TEST(WebcamBlock, ClosedPictureWhenTheWebcamIsOff)
{
    PageContext ctx = context();
    // A zero image width means the webcam is off and gives the closed picture.
    EXPECT_EQ(webcam_block(ctx), "<center><img src=\"Vyx_webcam_closed.jpg\" width=160 height=120 border=2></center>");
    ctx.imageWidth = 320;
    ctx.directoryHost = "dir.example";
    const QString on = webcam_block(ctx);
    EXPECT_TRUE(on.startsWith("<center><img src=\"/stream.mjpg\" width=160 height=120")) << on.toStdString();
    // Besides the stream, the block refreshes a still picture for browsers that show no stream.
    EXPECT_TRUE(on.contains("'/qelta.jpg?'")) << "the refreshed still picture where no stream shows";
    EXPECT_FALSE(on.contains("APPLET"));
}

TEST(Sections, FallbackTextsAndDroppedSections)
{
    // An empty rich text gives an empty string, so the page drops the whole section.
    EXPECT_EQ(rich_text_section(QString()), QString());
    EXPECT_EQ(rich_text_section("<div>x</div>"),
              "<table><tr><Td valign=top align=center width=480 background-color=\"#87C9C8\"><div>x</div></TD></TR></TABLE><br>");
    // An empty HTML code or ads text gives a default message in English and French instead.
    EXPECT_EQ(html_section(QString()),
              QString::fromUtf8("<table><tr><Td valign=top align=left width=480 background-color=\"#87C9C8\">"
                                "<font size=4>HTML page</font><br>You need to edit your web page to change this text<br>"
                                "Vous devez \u00e9diter votre page web pour modifier ce texte</TD></TR></TABLE><br>"));
    EXPECT_EQ(ads_block(QString()),
              QString::fromUtf8("<div style=\"position:absolute;overflow:scroll;overflow:auto;top:8;left:220;height:64;width:472;\">"
                                "<table cellspacing=0 cellpadding=0 border=1 width=\"470\" height=\"62\" bordercolor=black "
                                "bgcolor=\"#87C9C8\"><tr><td valign=middle align=center><font size=4>HTML Ads</font><br>"
                                "You need to edit your web page to change this text<br>"
                                "Vous devez \u00e9diter votre page web pour modifier ce texte</td></tr></table></div>"));
    // The data island drops the catalog's CRLFs.
    EXPECT_EQ(data_island("<CAT>\r\n<DEF>\r\n</DEF>\r\n</CAT>\r\n"),
              "<xml id=\"xmldso\" async=\"false\"><CAT><DEF></DEF></CAT></xml>");
}

TEST(Sections, ThePagesHtmlCodeKeepsItsMarkupAndEscapesTheRest)
{
    // Tags and CRLFs are kept as written; é becomes &#233 and _ becomes &#95, with no semicolons.
    EXPECT_EQ(html_section(QString::fromUtf8("<a href=\"x.html\">caf\u00e9_</a>\r\n")),
              "<table><tr><Td valign=top align=left width=480 background-color=\"#87C9C8\">"
              "<a href=\"x.html\">caf&#233&#95</a>\r\n</TD></TR></TABLE><br>");
}

TEST(Blocks, StyleAndScript)
{
    const QString style = style_block();
    EXPECT_TRUE(style.startsWith("<STYLE TYPE=\"text/css\"><!--BODY{margin-top:0;margin-left:8;"));
    EXPECT_TRUE(style.endsWith("background-color:#FFC0C0;}--></STYLE>"));
    // Ten brace groups, one per style rule.
    EXPECT_EQ(style.count("{"), 10);
    const QString script = script_block();
    EXPECT_TRUE(script.startsWith("\r\n<SCRIPT language=JavaScript>\r\nfunction centerWindow(name, path, w, h)\r\n{\r\n"));
    EXPECT_TRUE(script.endsWith("\r\n};\r\n</script>\r\n"));
    const QString gallery = gallery_script();
    EXPECT_TRUE(gallery.startsWith("\t<script type=\"text/javascript\">\r\n"));
    EXPECT_TRUE(gallery.contains("function movenext()"));
    EXPECT_TRUE(gallery.contains("function moveprevious()"));
    EXPECT_TRUE(gallery.endsWith("</script>"));
}

} // namespace

namespace {

// Splicing a rich text section that is already encoded must give the same bytes as encoding the
// whole assembled page.
TEST(PageBytes, TheSplicedPageIsThePageEncoded)
{
    PageContext ctx;
    ctx.currentIP = QStringLiteral("82.1.2.3");
    ctx.title = QString::fromUtf8("Caf\u00e9");
    PageSections sections;
    sections.leftColumn = QStringLiteral("<left>");
    sections.htmlSection = QStringLiteral("<html-code>");
    sections.images = QStringLiteral("<images>");
    sections.adsBlock = QString::fromUtf8("pub \u20ac");
    // Three cases: no rich text, plain ASCII, and text with characters outside Latin-1, € and a
    // CJK character.
    for (const QString& rich : {QString(), QStringLiteral("<div>text</div>"),
                                QString::fromUtf8("<div>caf\u00e9 \u20ac \u4e2d</div>")}) {
        PageSections withText = sections;
        withText.richTextSection = rich_text_section(rich);
        const QByteArray expected = korvane::core::to_ansi(assemble_page(withText, ctx));
        EXPECT_EQ(assemble_page_ansi(sections, ctx, rich_text_section_ansi(rich)), expected) << rich.toStdString();
        // Encoding the section alone gives the same bytes as the encoded form of the same section.
        EXPECT_EQ(rich_text_section_ansi(rich), korvane::core::to_ansi(rich_text_section(rich)));
    }
}

} // namespace

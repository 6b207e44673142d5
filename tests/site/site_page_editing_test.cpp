/*
 * Page editing is checked: select_page creates a page folder's missing default files and reads its
 * texts and options, initialise_site builds the site and then selects the root, save_page_text
 * stores one edited text, and generation_log_rows splits a generation log into rows.
 */
#include "site/page_editing.h"
#include "site/site_generator.h"

#include "site_test_util.h"

#include <gtest/gtest.h>

using namespace korvane::site;
using korvane::site::test::TempSite;

namespace {

TEST(PageEditing, SelectingAPageCreatesItsDefaultsAndReadsThem)
{
    TempSite site;
    const QString folder = site.folder("Menu 1");
    site.file("Menu 1/qeltaHTML.ini", "<b>mine</b>\r\n");
    // The existing HTML file is read as it is; the missing ads file is created with its default
    // text and read back.
    const PageSelection page = select_page(folder);
    EXPECT_TRUE(page.filesOk);
    EXPECT_EQ(page.html, "<b>mine</b>\r\n");
    EXPECT_TRUE(page.ads.startsWith("<font size=4>HTML Ads</font><br>\r\n"));
    EXPECT_TRUE(page.options.htmlPage && page.options.rtfText && page.options.images);
    EXPECT_TRUE(site.exists("Menu 1/qeltaPage.rtf"));
}

TEST(PageEditing, InitialisationBuildsTheSiteAndSelectsTheRoot)
{
    TempSite site;
    site.file("Photos/a.jpg");
    SiteGenerator gen(site.root());
    // Besides building, initialisation gives the root its own options and ads files, which a build
    // alone never creates.
    const PageSelection page = initialise_site(gen);
    EXPECT_TRUE(page.filesOk);
    EXPECT_EQ(page.folder, site.root() + "/");
    EXPECT_TRUE(site.exists("Photos/qeltacatalog.xml"));
    EXPECT_TRUE(site.exists("Photos/qeltaINI.xml"));
    EXPECT_TRUE(site.exists("qeltaINI.xml"));
    EXPECT_TRUE(site.exists("qeltaAds.ini"));
    // No generation is still marked as running after initialisation.
    EXPECT_FALSE(gen.generating());
}

TEST(PageEditing, SaveWritesTheVisibleTextOfTheSelectedPage)
{
    TempSite site;
    const QString folder = site.folder("p");
    // é is saved as the single Latin-1 byte \xe9, and CRLF is appended.
    EXPECT_TRUE(save_page_text(folder, PageText::HtmlCode, QString::fromUtf8("caf\u00e9")));
    EXPECT_TRUE(save_page_text(folder, PageText::Ads, "ads"));
    EXPECT_EQ(site.read("p/qeltaHTML.ini"), QByteArray("caf\xe9\r\n"));
    EXPECT_EQ(site.read("p/qeltaAds.ini"), QByteArray("ads\r\n"));
    // Without a folder, nothing is saved and false is returned.
    EXPECT_FALSE(save_page_text(QString(), PageText::Ads, "x"));
}

TEST(PageEditing, GenerationLogRows)
{
    struct Row { const char* log; QStringList rows; };
    // Text after the last "@@" is not a row; leading spaces go and text from ';' on is dropped, so
    // " a;b " becomes "a"; "@@@@" gives two empty rows.
    const Row rows[] = {
        {"", {}},
        {"no end", {}},
        {"2026-12-12 09:05:07  Menu 1@@", {"2026-12-12 09:05:07  Menu 1"}},
        {" a;b @@c@@tail", {"a", "c"}},
        {"@@@@", {"", ""}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(generation_log_rows(QString::fromUtf8(r.log)), r.rows) << r.log;
}

} // namespace

#include "site/build_site_cli.h"
#include "site/site_generator.h"
#include "site/site_page.h"

#include "site_test_util.h"

#include "core/program_state.h"
#include "core/settings.h"

#include <gtest/gtest.h>

using namespace korvane::site;
using korvane::site::test::TempSite;

namespace {

// The page the hook answers, waiting for it when it comes later.
std::optional<QByteArray> page_of(const SitePageHook& hook, const QString& folderPath)
{
    std::optional<QByteArray> page;
    hook(folderPath, [&page](std::optional<QByteArray> p) { page = std::move(p); });
    return page;
}


class SitePageHook : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved = korvane::core::state();
        korvane::core::state().CurrentIP = QStringLiteral("82.1.2.3");
        korvane::core::state().UserLogin = QStringLiteral("bob");
        korvane::core::state().GenerationLog.clear();
    }
    void TearDown() override { korvane::core::state() = m_saved; }

    TempSite site;
    QTemporaryDir config;
    korvane::core::Settings settings{config.filePath("Korvane.conf")};

private:
    korvane::core::ProgramState m_saved;
};

TEST_F(SitePageHook, ServesWindows1252PagesAndCountsEveryRequest)
{
    site.file("Menu 1/qeltaAds.ini", "publicit\xe9\r\n");
    ASSERT_TRUE(settings.setValue("Title", QString::fromUtf8("Caf\u00e9 site")));
    auto hook = make_site_page_hook(site.home(), &settings);
    for (int visit = 1; visit <= 3; ++visit) {
        const auto page = page_of(hook, site.path("Menu 1/"));
        ASSERT_TRUE(page);
        EXPECT_TRUE(page->startsWith("<HTML><HEAD><TITLE>Korvane</TITLE>"));
        EXPECT_TRUE(page->contains("<td valign=middle align=center>publicit\xe9\r\n</td>"));
        EXPECT_TRUE(page->contains("<b>Caf\xe9 site</b>"));
        EXPECT_TRUE(page->contains(QByteArray("<img src=\"Vyx_") + char('0' + visit) + ".gif\" width=16 height=21></td></tr></table>"));
        EXPECT_TRUE(site.read("Menu 1/qeltaINI.xml").contains("<COUNT>" + QByteArray::number(visit) + "</COUNT>"));
    }
    EXPECT_EQ(korvane::core::state().GenerationLog.count("@@"), 3);
    EXPECT_TRUE(korvane::core::state().GenerationLog.endsWith("  Menu 1@@"));
}

TEST_F(SitePageHook, ShowsTheDefaultRichTextAndSettings)
{
    auto hook = make_site_page_hook(site.home(), &settings);
    const auto page = page_of(hook, site.root() + "/");
    ASSERT_TRUE(page);
    // The new page's rich text, converted from the document just written.
    EXPECT_TRUE(page->contains("Your texte here"));
    EXPECT_TRUE(page->contains("<div ALIGN=LEFT><FONT FACE='Verdana'"));
    EXPECT_TRUE(page->contains("<b>Your website title here</b>"));
    EXPECT_TRUE(page->contains(QByteArray("<a href=\"mailto:") + kDefaultEmail + "\" class=home>"));
    EXPECT_TRUE(page->contains("<hr>Email bob: "));
}

TEST_F(SitePageHook, LinksNameTheListeningPort)
{
    auto hook = make_site_page_hook(site.home(), &settings, [] { return 8801; });
    const auto page = page_of(hook, site.root() + "/");
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->contains("top.location.href=\"http://82.1.2.3:8801\";"));
    EXPECT_FALSE(page->contains(":801"));
}

TEST_F(SitePageHook, DirectoryLinksFollowTheDirectoryHostSetting)
{
    auto hook = make_site_page_hook(site.home(), &settings);
    EXPECT_TRUE(page_of(hook, site.root() + "/")->contains("'http://directory.korvane.example/qelta-webcams.php3'"));
    settings.setValue(QStringLiteral("DirectoryHost"), QStringLiteral("127.0.0.1:8080"));
    const auto page = page_of(hook, site.root() + "/");
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->contains("'http://127.0.0.1:8080/qelta-webcams.php3'"));
    EXPECT_FALSE(page->contains("korvane.example/qelta"));
}

TEST_F(SitePageHook, OnlyFoldersOfTheSiteArePages)
{
    QTemporaryDir elsewhere;
    auto hook = make_site_page_hook(site.home(), &settings);
    EXPECT_FALSE(page_of(hook, elsewhere.path() + "/"));
    EXPECT_FALSE(page_of(hook, site.home() + "/"));
    EXPECT_FALSE(page_of(hook, site.root() + "/../"));
    EXPECT_FALSE(page_of(hook, site.path("missing/")));
    EXPECT_FALSE(page_of(hook, site.root() + "x/")) << "a sibling whose name starts like the root";
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(site.home() + "/qeltaINI.xml"));
}

TEST_F(SitePageHook, NoAddressYet)
{
    korvane::core::state().CurrentIP.clear();
    auto hook = make_site_page_hook(site.home(), &settings);
    EXPECT_EQ(page_of(hook, site.root() + "/"),
              QByteArray("<center><h3>Sorry, webserver configuration at this moment. Please wait</h3></center>"));
}

TEST(BuildSiteCli, BuildsTheSiteAndReportsAMissingOne)
{
    TempSite site;
    site.file("Photos/a.jpg");
    EXPECT_EQ(run_build_site_cli(site.home()), 0);
    EXPECT_TRUE(site.read("Photos/qeltacatalog.xml").contains("<I0>a.jpg</I0>"));
    EXPECT_TRUE(site.exists("Photos/qeltaINI.xml"));

    QTemporaryDir empty;
    EXPECT_EQ(run_build_site_cli(empty.path()), 1);
}

TEST(BuildSiteCli, ACatalogThatCannotBeWrittenFailsTheBuild)
{
    TempSite site;
    site.file("Photos/a.jpg");
    // A folder in the catalog's place cannot be replaced by a file.
    site.folder("Photos/qeltacatalog.xml");
    site.file("Other/b.jpg");
    EXPECT_EQ(run_build_site_cli(site.home()), 1);
    EXPECT_TRUE(site.read("Other/qeltacatalog.xml").contains("<I0>b.jpg</I0>")) << "the rest of the site is built";
}

} // namespace

namespace {

TEST_F(SitePageHook, AGeneratorSharedWithTheWindow)
{
    site.file("Photos/a.jpg");
    auto generator = make_site_generator(site.home());
    auto hook = make_site_page_hook(generator, &settings);
    ASSERT_TRUE(page_of(hook, site.path("Photos/")));
    // The window's tree follows the page just served.
    EXPECT_EQ(generator->tree().selectedText(), "Photos");
    generator->build_site();
    EXPECT_TRUE(site.exists("Photos/qeltacatalog.xml"));
    const auto page = page_of(hook, site.path("Photos/"));
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->contains("<I0>a.jpg</I0>"));
}

} // namespace

#include "site/build_site_cli.h"
#include "site/site_generator.h"
#include "site/site_page.h"

#include "site_test_util.h"

#include "core/program_state.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace korvane::site;
using korvane::site::test::TempSite;

namespace {

// Deferred answers come through the event loop, which needs an application
// object; one serves the whole test program.
void ensure_application()
{
    static int argc = 1;
    static char name[] = "site_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// The page the hook answers, waiting for it (up to a deadline) when it comes
// later; `later` tells whether it came after the hook returned.
std::optional<QByteArray> page_of(const SitePageHook& hook, const QString& folderPath, bool* later = nullptr)
{
    ensure_application();
    struct Answer {
        bool given = false;
        int times = 0;
        std::optional<QByteArray> page;
    };
    auto answer = std::make_shared<Answer>();
    hook(folderPath, [answer](std::optional<QByteArray> p) {
        answer->given = true;
        ++answer->times;
        answer->page = std::move(p);
    });
    if (later)
        *later = !answer->given;
    QDeadlineTimer deadline(60000);
    while (!answer->given && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(answer->given) << "no answer within the deadline";
    EXPECT_EQ(answer->times, 1) << "answered exactly once";
    return answer->page;
}

// Whether the options file at `rel` comes to hold the count `n`: the hook
// stores visits on a timer, at most once a second per folder.
bool stores_count(const TempSite& site, const QString& rel, int n)
{
    ensure_application();
    const QByteArray element = "<COUNT>" + QByteArray::number(n) + "</COUNT>";
    QDeadlineTimer deadline(5000);
    while (!site.read(rel).contains(element) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return site.read(rel).contains(element);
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
        EXPECT_TRUE(stores_count(site, "Menu 1/qeltaINI.xml", visit));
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

namespace {

// A page text of about `bytes` bytes as an editor saves it: a font and a
// colour table, then paragraphs of formatted words and a marker at the end.
QByteArray large_rtf(qsizetype bytes, const QByteArray& marker)
{
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1 Verdana;}}"
                     "{\\colortbl ;\\red255\\green0\\blue0;}\r\n";
    const QByteArray para = "\\pard\\qc\\f1\\fs20 la webcam de ma \\b maison\\b0  montre le \\cf1 jardin\\cf0  "
                            "chaque jour, caf\\'e9 \\i et\\i0  soleil\\par\r\n";
    rtf.reserve(bytes + 256);
    while (rtf.size() < bytes)
        rtf += para;
    rtf += "\\pard " + marker + "\\par\r\n}";
    return rtf;
}

TEST_F(SitePageHook, ALargePageTextIsConvertedOffTheEventThreadAndKept)
{
    site.file("Big/qeltaPage.rtf", large_rtf(5 * 1024 * 1024, "FirstEnd"));
    auto hook = make_site_page_hook(site.home(), &settings);

    // The event loop keeps running while the text is converted: a timer set
    // before the request fires before the page comes.
    ensure_application();
    bool ticked = false;
    QTimer::singleShot(0, [&ticked] { ticked = true; });
    bool later = false;
    QElapsedTimer first;
    first.start();
    const auto page = page_of(hook, site.path("Big/"), &later);
    ASSERT_TRUE(page);
    EXPECT_TRUE(later) << "a large page text is not converted on the event thread";
    EXPECT_TRUE(ticked);
    EXPECT_TRUE(page->contains("FirstEnd"));
    EXPECT_TRUE(page->contains("caf&#233"));
    // The visit was counted at once, not when the text came.
    EXPECT_TRUE(site.read("Big/qeltaINI.xml").contains("<COUNT>1</COUNT>"));

    // Unchanged file: answered at once from what was kept, still counted.
    const auto again = page_of(hook, site.path("Big/"), &later);
    ASSERT_TRUE(again);
    EXPECT_FALSE(later) << "an unchanged page text is not converted again";
    EXPECT_TRUE(again->contains("FirstEnd"));
    EXPECT_TRUE(stores_count(site, "Big/qeltaINI.xml", 2));
    EXPECT_EQ(again->size(), page->size());

    // A new text (same size, so only its date and content differ) is
    // converted again.
    QThread::msleep(20); // a modification time that differs on every file system
    site.file("Big/qeltaPage.rtf", large_rtf(5 * 1024 * 1024, "OtherEnd"));
    const auto changed = page_of(hook, site.path("Big/"), &later);
    ASSERT_TRUE(changed);
    EXPECT_TRUE(later);
    EXPECT_TRUE(changed->contains("OtherEnd"));
    EXPECT_FALSE(changed->contains("FirstEnd"));
}

TEST_F(SitePageHook, OtherPagesAreServedWhileALargeTextIsConverted)
{
    site.file("Big/qeltaPage.rtf", large_rtf(5 * 1024 * 1024, "BigEnd"));
    site.file("Small/qeltaINI.xml", "<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>1</HTML_PAGE><RTF_TEXT>0</RTF_TEXT>"
                                    "<IMAGES>1</IMAGES><COUNT>0</COUNT></DEF></CAT>\r\n");
    auto hook = make_site_page_hook(site.home(), &settings);
    ensure_application();
    auto big = std::make_shared<std::optional<QByteArray>>();
    bool bigDone = false;
    hook(site.path("Big/"), [big, &bigDone](std::optional<QByteArray> p) {
        *big = std::move(p);
        bigDone = true;
    });
    // The small page (no rich text) is answered while the big one converts.
    bool later = true;
    const auto small = page_of(hook, site.path("Small/"), &later);
    EXPECT_FALSE(later);
    ASSERT_TRUE(small);
    EXPECT_FALSE(bigDone) << "the small page did not wait for the big one";
    QDeadlineTimer deadline(60000);
    while (!bigDone && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_TRUE(bigDone);
    ASSERT_TRUE(*big);
    EXPECT_TRUE((*big)->contains("BigEnd"));
}

} // namespace

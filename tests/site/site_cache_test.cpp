// The walk of the site and what the page folders' files give are kept
// between pages, and read again as soon as anything in the site changes.
#include "site/site_files.h"
#include "site/site_generator.h"
#include "site/site_page.h"

#include "site_test_util.h"

#include "core/program_state.h"
#include "core/settings.h"
#include "core/text.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace korvane::site;
using korvane::site::test::TempSite;
using korvane::site::test::page_context;

namespace {

// A generator as the server has it: visits stored once a second (on a clock
// that stands still here, so the counter writes nothing after the first
// visit and every later walk is caused by the test's own change).
struct Served {
    explicit Served(const TempSite& site)
        : gen(site.root(), 1000)
    {
        gen.visits().clock = [] { return qint64(1000000); };
    }
    // A page the generator declines to make becomes an empty string, so the contains checks fail
    // instead of dereferencing an empty optional.
    QString page(const QString& folder) { return gen.generer_page(folder, page_context()).value_or(QString()); }
    SiteGenerator gen;
};

TEST(SiteCache, NothingIsReadAgainWhileNothingChanges)
{
    TempSite site;
    site.folder("Menu 1/Menu 11");
    site.folder("Menu 2");
    Served s(site);
    // The default page files are created by this first page. The second page is then served after
    // that change, so the walk count taken below reflects a settled cache.
    s.page(site.path("Menu 1/"));
    // The first page made the folder's files, which is a change.
    s.page(site.path("Menu 1/"));
    const int walks = s.gen.walks();
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(s.page(site.path("Menu 1/")).contains("MENU 2"));
    // Five more pages, each still showing the sibling menu, must not cause a single new walk.
    EXPECT_EQ(s.gen.walks(), walks);
}

TEST(SiteCache, ChangesShowAtTheNextPage)
{
    struct Row {
        const char* what;
        std::function<void(const TempSite&)> change;
        const char* shown;     // in the page after the change ("" for none)
        const char* notShown;  // gone from it ("" for none)
    };
    // Each row runs on a fresh site. The shown text must be absent before the change and present
    // after it, and the notShown text must be gone after it. An empty string skips that check,
    // which is tested through its first character.
    const Row rows[] = {
        {"a new first-level folder", [](const TempSite& t) { t.folder("Fresh"); }, ">FRESH</a>", ""},
        {"a folder four levels down",
         [](const TempSite& t) { t.folder("Menu 1/Menu 11/Deep/Deeper"); }, "Menu 1/Menu 11/Deep/Deeper/' class=lien5>", ""},
        {"a folder in a folder that was empty", [](const TempSite& t) { t.folder("Menu 2/Inside"); },
         "Menu 2/Inside/' class=lien3>", ""},
        {"a folder removed", [](const TempSite& t) { QDir(t.path("Menu 2")).removeRecursively(); }, "", ">MENU 2</a>"},
        {"a folder renamed",
         [](const TempSite& t) { QDir().rename(t.path("Menu 2"), t.path("Renamed")); }, ">RENAMED</a>", ">MENU 2</a>"},
        {"new HTML code", [](const TempSite& t) { t.file("Menu 1/qeltaHTML.ini", "<b>brand new code</b>\r\n"); },
         "<b>brand new code</b>", "like that:"},
        {"new ads", [](const TempSite& t) { t.file("Menu 1/qeltaAds.ini", "fresh ads\r\n"); }, ">fresh ads\r\n</td>",
         "HTML Ads"},
    };
    for (const Row& row : rows) {
        TempSite site;
        site.folder("Menu 1/Menu 11/Deep");
        site.folder("Menu 2");
        Served s(site);
        s.page(site.path("Menu 1/"));
        // The second page is taken as the baseline, because the first one changed the folder by
        // creating its files.
        const QString before = s.page(site.path("Menu 1/"));
        if (*row.shown)
            ASSERT_FALSE(before.contains(row.shown)) << row.what;
        row.change(site);
        const QString after = s.page(site.path("Menu 1/"));
        if (*row.shown)
            EXPECT_TRUE(after.contains(row.shown)) << row.what;
        if (*row.notShown)
            EXPECT_FALSE(after.contains(row.notShown)) << row.what;
    }
}

// The options are rewritten through a ReadWrite open with no truncation, so the file keeps its
// size and only its bytes change; the next page must still notice the new flag.
TEST(SiteCache, OptionsWrittenInPlaceAreFollowed)
{
    TempSite site;
    const QString folder = site.folder("p");
    Served s(site);
    s.page(folder);
    EXPECT_TRUE(s.page(folder).contains("Put here your HTML code like that:"));
    // Same size, same file: only the flag differs.
    const QByteArray options = site.read("p/qeltaINI.xml");
    QByteArray off = options;
    off.replace("<HTML_PAGE>1</HTML_PAGE>", "<HTML_PAGE>0</HTML_PAGE>");
    QFile f(site.path("p/qeltaINI.xml"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_EQ(f.write(off), off.size());
    f.close();
    const QString page = s.page(folder);
    EXPECT_FALSE(page.contains("Put here your HTML code like that:"));
    EXPECT_TRUE(page.contains(QStringLiteral("<img src=\"Vyx_3.gif\" width=16 height=21></td>")))
        << "the visit not stored yet still counts: this is the third";
}

TEST(SiteCache, PicturesAndTheirCatalogShowAtTheNextPage)
{
    TempSite site;
    const QString folder = site.folder("Photos");
    Served s(site);
    s.page(folder);
    // There are no pictures yet, so the page carries no notice about generating the site.
    EXPECT_FALSE(s.page(folder).contains("You need to generate the site"));
    site.file("Photos/a.jpg");
    EXPECT_TRUE(s.page(folder).contains("You need to generate the site one time to see yours images"));
    // Adding a picture only brings up the notice. build_site writes the catalog, and the catalog's
    // entries appear on the next page.
    s.gen.build_site();
    EXPECT_TRUE(s.page(folder).contains("<I0>a.jpg</I0>"));
    site.file("Photos/b.jpg");
    s.gen.build_site();
    EXPECT_TRUE(s.page(folder).contains("<I1>b.jpg</I1>"));
}

// The server's hook, whose page bytes and page texts are kept as well.
class SiteCacheHook : public ::testing::Test {
protected:
    void SetUp() override
    {
        // QCoreApplication keeps references to argc and argv, so they are static and outlive it.
        // The application is created only once, because the hook answers through the event loop
        // that page_of pumps.
        static int argc = 1;
        static char name[] = "site_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        // The global program state is saved here and restored in TearDown, so the IP and login set
        // for these tests do not leak into others.
        m_saved = korvane::core::state();
        korvane::core::state().CurrentIP = QStringLiteral("82.1.2.3");
        korvane::core::state().UserLogin = QStringLiteral("bob");
    }
    void TearDown() override { korvane::core::state() = m_saved; }

    std::optional<QByteArray> page_of(const SitePageHook& hook, const QString& folder)
    {
        // The outer optional marks that an answer came, and the inner one is the page or its
        // absence. The shared_ptr keeps the slot alive if the callback fires after a timeout has
        // already made page_of return.
        auto answer = std::make_shared<std::optional<std::optional<QByteArray>>>();
        hook(folder, [answer](std::optional<QByteArray> p) { *answer = std::move(p); });
        // Events are pumped in slices of up to 20 ms for at most 30 seconds. A timeout fails the
        // EXPECT below and returns no page.
        QDeadlineTimer deadline(30000);
        while (!answer->has_value() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        EXPECT_TRUE(answer->has_value());
        return answer->value_or(std::nullopt);
    }

    QTemporaryDir config;
    // The settings live in the temporary config folder. This member must stay declared after
    // config, because its initializer uses config's path.
    korvane::core::Settings settings{config.filePath("Korvane.conf")};

private:
    korvane::core::ProgramState m_saved;
};

TEST_F(SiteCacheHook, ANewPageTextShowsAtTheNextVisit)
{
    TempSite site;
    site.folder("Menu 1");
    auto hook = make_site_page_hook(site.home(), &settings);
    // The second visit is served from the hook's kept bytes. The changed RTF must still replace
    // them on the visit after that.
    ASSERT_TRUE(page_of(hook, site.path("Menu 1/"))->contains("Your texte here"));
    ASSERT_TRUE(page_of(hook, site.path("Menu 1/"))->contains("Your texte here"));
    site.file("Menu 1/qeltaPage.rtf", "{\\rtf1\\ansi Quite another text\\par}");
    const auto page = page_of(hook, site.path("Menu 1/"));
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->contains("Quite another text"));
    EXPECT_FALSE(page->contains("Your texte here"));
}

TEST_F(SiteCacheHook, TheBytesAreThoseOfAPageMadeWhole)
{
    // Two copies of one site: one served through the hook (kept bytes), the
    // other made whole at every visit by a generator of its own.
    TempSite served;
    TempSite whole;
    for (const TempSite* t : {&served, &whole}) {
        t->file("Menu 1/photo.jpg");
        // Both copies get identical files, including bytes above 0x7F, so the final comparison
        // also covers encoding. COUNT starts at 99997, so visits 3 to 5 store 100000 and beyond,
        // and the shown counter rolls over to five zeros.
        t->file("Menu 1/qeltaAds.ini", "Ads \xe9t\xe9\r\n");
        t->file("Menu 1/qeltaHTML.ini", "<b>Hi \x80</b>\r\n");
        t->file("Menu 1/qeltaINI.xml", "<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>1</HTML_PAGE><RTF_TEXT>1</RTF_TEXT>"
                                       "<IMAGES>1</IMAGES><COUNT>99997</COUNT></DEF></CAT>\r\n");
        t->folder("Menu 1/Menu 11");
        t->folder("Menu 2");
        SiteGenerator(t->root()).build_site();
    }
    // A title with é checks that the hook's bytes are the ANSI form of the text page.
    ASSERT_TRUE(settings.setValue("Title", QString::fromUtf8("Caf\u00e9")));
    auto hook = make_site_page_hook(served.home(), &settings);
    auto reference = make_site_generator(whole.home());
    for (int visit = 1; visit <= 5; ++visit) {
        // The ads change in both copies at the same visit, so the kept bytes have to be dropped
        // exactly then.
        if (visit == 3) {
            for (const TempSite* t : {&served, &whole})
                t->file("Menu 1/qeltaAds.ini", "other ads\r\n");
        }
        const auto page = page_of(hook, served.path("Menu 1/"));
        ASSERT_TRUE(page);
        const PageContext ctx = page_context(settings, korvane::core::state());
        const auto expected = reference->generer_page(whole.path("Menu 1/"), ctx);
        ASSERT_TRUE(expected);
        // Each side counts its own visits in its own options file, so the counters match visit by
        // visit and the whole pages can be compared byte for byte.
        EXPECT_EQ(*page, korvane::core::to_ansi(*expected)) << "visit " << visit;
    }
}

} // namespace

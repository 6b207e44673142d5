// What a full disk does to a page folder's files: a real small tmpfs, filled
// up, under the site's own writers.
#include "site/site_files.h"
#include "site/site_generator.h"
#include "site/visit_counter.h"

#include "site_test_util.h"
#include "../imaging/small_disk.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace korvane::site;
using korvane::site::test::read_bytes;
using korvane::site::test::write_bytes;
using korvane::test::SmallDisk;

namespace {

// Options text with the HTML page and images on, rich text off and a count of 41; the tests
// compare the file byte for byte against it to show that a failed write left it as it was.
const QByteArray kOptions = "<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>1</HTML_PAGE><RTF_TEXT>0</RTF_TEXT>"
                            "<IMAGES>1</IMAGES><COUNT>41</COUNT></DEF></CAT>\r\n";

// Each test starts from a site root on the small disk with one page folder holding an options
// file, a picture and an old catalog, all written before the disk is filled.
class SiteOnAFullDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a mounted small disk there is nothing to fill, so the test is skipped and the
        // disk's reason is reported.
        if (!disk.mounted())
            GTEST_SKIP() << disk.why();
        root = disk.path("YourWebSite");
        page = root + "/Menu 1/";
        ASSERT_TRUE(QDir().mkpath(page));
        ASSERT_TRUE(write_bytes(page + "qeltaINI.xml", kOptions));
        ASSERT_TRUE(write_bytes(page + "a.jpg", "jpeg"));
        ASSERT_TRUE(write_bytes(page + "qeltacatalog.xml", "old catalog\r\n"));
    }
    // The page folder's files other than the filler, hidden ones included.
    QStringList files(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    SmallDisk disk;
    QString root;
    QString page;
};

TEST_F(SiteOnAFullDisk, TheCounterKeepsItsCountAndComesBack)
{
    ASSERT_TRUE(disk.fill());
    // Three visits on the full disk: each must report that nothing was stored and leave the
    // options file unchanged, so the count stays at 41.
    for (int visit = 0; visit < 3; ++visit) {
        bool stored = true;
        IncrementerCompteur(page, &stored);
        EXPECT_FALSE(stored);
        EXPECT_EQ(read_bytes(page + "qeltaINI.xml"), kOptions) << "visit " << visit;
    }
    // No partial or temporary file may be left beside the three files written in SetUp.
    EXPECT_EQ(files(page), (QStringList{"a.jpg", "qeltaINI.xml", "qeltacatalog.xml"}));

    // Once the disk has room again, the next visit is stored and the count goes from the kept 41
    // to 42.
    disk.release();
    bool stored = false;
    IncrementerCompteur(page, &stored);
    EXPECT_TRUE(stored);
    EXPECT_TRUE(read_bytes(page + "qeltaINI.xml").contains("<COUNT>42</COUNT>"));
}

TEST_F(SiteOnAFullDisk, OptionBoxesKeepTheOldOptions)
{
    ASSERT_TRUE(disk.fill());
    // The write reports Failed and the file keeps its old bytes rather than a half-written set of
    // options.
    EXPECT_EQ(write_page_options(page, PageOptions{false, true, false}), OptionsWrite::Failed);
    EXPECT_EQ(read_bytes(page + "qeltaINI.xml"), kOptions);
}

TEST_F(SiteOnAFullDisk, ANewPageFolderGetsNoEmptyFiles)
{
    const QString fresh = root + "/Menu 2/";
    ASSERT_TRUE(QDir().mkpath(fresh));
    ASSERT_TRUE(disk.fill());
    // Creating the default files fails on the full disk, and the folder must stay empty.
    EXPECT_FALSE(CreateDefaultFiles(fresh));
    // Whatever could not be written is missing, never empty, so the next
    // generation writes its default.
    EXPECT_EQ(files(fresh), QStringList{});

    disk.release();
    EXPECT_TRUE(CreateDefaultFiles(fresh));
    // The options file written after release is the default options text followed by CRLF.
    EXPECT_EQ(read_bytes(fresh + "qeltaINI.xml"), (default_options_text() + "\r\n").toLatin1());
}

TEST_F(SiteOnAFullDisk, PagesAreStillServedAndTheBuildReportsWhatFailed)
{
    SiteGenerator generator(root);
    PageContext ctx;
    ctx.currentIP = QStringLiteral("82.1.2.3");
    // Running this first, while there is room, leaves only rewrites for the later page on the full
    // disk.
    ASSERT_TRUE(generator.generer_page(page, ctx)); // files of the root page made while there is room
    ASSERT_TRUE(write_bytes(page + "qeltaINI.xml", kOptions));
    // A second picture makes the next build want a catalog different from the one on disk.
    ASSERT_TRUE(write_bytes(page + "b.jpg", "jpeg"));
    ASSERT_TRUE(disk.fill());

    const auto html = generator.generer_page(page, ctx);
    ASSERT_TRUE(html) << "a full disk does not stop the page";
    // The page shows the count 41 + 1 = 42 although that count could not be stored.
    EXPECT_TRUE(html->contains("Vyx_4.gif")) << "the count shown is the one that could be had";
    EXPECT_FALSE(generator.writeFailures().isEmpty());
    EXPECT_EQ(read_bytes(page + "qeltaINI.xml"), kOptions);

    // The build cannot write the catalog that would list b.jpg, so it reports failures and the old
    // catalog bytes stay.
    const BuildReport report = generator.build_site();
    EXPECT_FALSE(report.failures.isEmpty());
    EXPECT_EQ(read_bytes(page + "qeltacatalog.xml"), "old catalog\r\n") << "the old catalog is kept";
    // The filter matches the substring ".qelta", which none of the page files contains, so an
    // empty list means no leftover temporary.
    EXPECT_EQ(files(page).filter(QStringLiteral(".qelta")), QStringList{}) << "no temporary is left";
}

} // namespace

#include "site/site_files.h"
#include "site/visit_counter.h"
#include "site/visit_counts.h"

#include "site_test_util.h"

#include "core/text.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

using namespace korvane::site;
using korvane::site::test::TempSite;

namespace {

QByteArray ini(const QByteArray& count, const QByteArray& flags = "1", const QByteArray& rtf = "1")
{
    return "<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>" + flags + "</HTML_PAGE><RTF_TEXT>" + rtf
        + "</RTF_TEXT><IMAGES>1</IMAGES><COUNT>" + count + "</COUNT></DEF></CAT>\r\n";
}

// A counter with its own clock, which the test moves.
struct Counter {
    explicit Counter(qint64 intervalMs = 1000)
        : counts(std::make_unique<VisitCounts>(intervalMs))
    {
        counts->clock = [this] { return clockMs; };
        counts->onPending = [this](qint64 ms) { asked << ms; };
    }
    qint64 clockMs = 100000;
    QList<qint64> asked;
    std::unique_ptr<VisitCounts> counts;
};

TEST(OptionsFields, TheQuickReadingAgreesWithTheXmlReader)
{
    const char* texts[] = {
        "<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>1</HTML_PAGE><RTF_TEXT>0</RTF_TEXT><IMAGES>1</IMAGES>"
        "<COUNT>41</COUNT></DEF></CAT>",
        "<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>0</HTML_PAGE><RTF_TEXT>1</RTF_TEXT><IMAGES>0</IMAGES>"
        "<COUNT>007</COUNT></DEF></CAT>",
        // Not as this program writes it: the XML reader decides.
        "<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>1</HTML_PAGE><RTF_TEXT>1</RTF_TEXT><IMAGES>1</IMAGES>"
        "<COUNT>abc</COUNT></DEF></CAT>",
        "<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>yes</HTML_PAGE><RTF_TEXT>1</RTF_TEXT><IMAGES>1</IMAGES>"
        "<COUNT>5</COUNT></DEF></CAT>",
        "<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>1</HTML_PAGE><RTF_TEXT>1</RTF_TEXT><IMAGES>1</IMAGES>"
        "<COUNT>5</COUNT><COUNT>6</COUNT></DEF></CAT>",
        "<?xml version=\"1.0\"?><CAT><DEF><html_page>1</html_page><COUNT>5</COUNT></DEF></CAT>",
        "<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>1</HTML_PAGE><RTF_TEXT>1</RTF_TEXT><IMAGES>1</IMAGES>"
        "<COUNT>5</COUNT></DEF></CAT>trailing",
        "<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>1</HTML_PAGE><RTF_TEXT>1</RTF_TEXT><IMAGES>1</IMAGES>"
        "<COUNT>5</COUNT></DEF></CAT",
        "",
    };
    for (const char* text : texts) {
        const QString t = QString::fromLatin1(text);
        const OptionsFields f = options_fields(t);
        EXPECT_EQ(f.htmlPage, xml_field_value(t, "HTML_PAGE")) << text;
        EXPECT_EQ(f.rtfText, xml_field_value(t, "RTF_TEXT")) << text;
        EXPECT_EQ(f.images, xml_field_value(t, "IMAGES")) << text;
        EXPECT_EQ(f.count, xml_field_value(t, "COUNT")) << text;
    }
}

TEST(VisitCounts, StoredAtMostOncePerIntervalAndNoneLost)
{
    TempSite site;
    const QString folder = site.folder("p");
    site.file("p/qeltaINI.xml", ini("41"));
    Counter c;
    EXPECT_EQ(c.counts->count(folder).value, "42");
    EXPECT_EQ(site.read("p/qeltaINI.xml"), ini("42")) << "the first visit is stored at once";
    for (int i = 43; i <= 50; ++i) {
        c.clockMs += 100;
        EXPECT_EQ(c.counts->count(folder).value, QString::number(i));
    }
    EXPECT_EQ(site.read("p/qeltaINI.xml"), ini("42")) << "within the interval nothing is written";
    EXPECT_EQ(c.counts->pending(), 8);
    EXPECT_EQ(c.asked, QList<qint64>{900}) << "one flush asked, when the interval ends";

    EXPECT_EQ(c.counts->flush_due(), 200) << "not due yet";
    c.clockMs += 200;
    EXPECT_EQ(c.counts->flush_due(), -1);
    EXPECT_EQ(site.read("p/qeltaINI.xml"), ini("50"));
    EXPECT_EQ(c.counts->pending(), 0);

    // A visit after a quiet interval is stored at once again.
    c.clockMs += 5000;
    EXPECT_EQ(c.counts->count(folder).value, "51");
    EXPECT_EQ(site.read("p/qeltaINI.xml"), ini("51"));
}

TEST(VisitCounts, ManyVisitsAllCountedAndStoredAtTheEnd)
{
    TempSite site;
    const QString a = site.folder("a");
    const QString b = site.folder("b");
    ASSERT_TRUE(WriteDefaultIni(page_file(a, "qeltaINI.xml")));
    ASSERT_TRUE(WriteDefaultIni(page_file(b, "qeltaINI.xml")));
    {
        Counter c;
        for (int i = 1; i <= 20000; ++i) {
            c.clockMs += i % 7; // about 3 ms per visit: a write every 300 or so
            ASSERT_EQ(c.counts->count(i % 3 ? a : b).value, QString::number(i % 3 ? i - i / 3 : i / 3)) << i;
            if (i % 500 == 0)
                c.counts->flush_due();
        }
    } // the end stores the rest
    EXPECT_EQ(site.read("a/qeltaINI.xml"), korvane::core::to_ansi(options_text(true, true, true, "13334")) + "\r\n");
    EXPECT_EQ(site.read("b/qeltaINI.xml"), korvane::core::to_ansi(options_text(true, true, true, "6666")) + "\r\n");
}

TEST(VisitCounts, AnOptionsChangeByTheWindowKeepsTheVisitsNotStoredYet)
{
    TempSite site;
    const QString folder = site.folder("p");
    site.file("p/qeltaINI.xml", ini("0"));
    Counter c;
    for (int i = 0; i < 5; ++i)
        c.counts->count(folder); // 1 stored, 4 waiting
    // The option boxes write the options with the count they find on disk.
    ASSERT_EQ(write_page_options(folder, PageOptions{false, true, true}), OptionsWrite::Written);
    ASSERT_EQ(site.read("p/qeltaINI.xml"), ini("1", "0"));
    c.counts->file_may_have_changed();
    const VisitCounts::Visit visit = c.counts->count(folder);
    EXPECT_EQ(visit.value, "6");
    EXPECT_EQ(visit.before.htmlPage, "0") << "the new options are the ones the page follows";
    EXPECT_TRUE(c.counts->flush());
    EXPECT_EQ(site.read("p/qeltaINI.xml"), ini("6", "0"));

    // Changed again without a word: the store itself reads the file first.
    ASSERT_EQ(write_page_options(folder, PageOptions{true, false, true}), OptionsWrite::Written);
    c.clockMs += 10;
    c.counts->count(folder); // counted on the old text, 7
    c.clockMs += 1000;
    c.counts->flush_due();
    EXPECT_EQ(site.read("p/qeltaINI.xml"), ini("7", "1", "0"));
}

TEST(VisitCounts, EveryVisitStoredWithoutInterval)
{
    // Written at every visit, the counter behaves as IncrementerCompteur:
    // the same texts, the same values.
    TempSite site;
    const QString folder = site.folder("p");
    const QString other = site.folder("q");
    VisitCounts counts;
    for (const char* start : {"41", "99999", "abc"}) {
        site.file("p/qeltaINI.xml", ini(start));
        site.file("q/qeltaINI.xml", ini(start));
        for (int i = 0; i < 3; ++i) {
            const QString expected = IncrementerCompteur(other);
            EXPECT_EQ(counter_html(counts.count(folder).value), expected) << start;
            EXPECT_EQ(site.read("p/qeltaINI.xml"), site.read("q/qeltaINI.xml")) << start;
        }
    }
    // No options file: the counter stays at one, as it always did.
    QFile::remove(site.path("p/qeltaINI.xml"));
    EXPECT_EQ(counts.count(folder).value, "1");
    EXPECT_EQ(counts.count(folder).value, "1");
    EXPECT_EQ(site.read("p/qeltaINI.xml"), QByteArray("\r\n"));
}

// The options file removed while a visit waits: nothing is stored in its
// place (a file of nothing but the count would be kept as the folder's
// options), and once the page has made the defaults again the count starts
// from them, as it did when every visit was stored at once.
TEST(VisitCounts, AnOptionsFileRemovedWhileVisitsWaitIsNotMadeAgainByTheStore)
{
    for (const bool atExit : {false, true}) {
        TempSite site;
        const QString folder = site.folder("p");
        site.file("p/qeltaINI.xml", ini("41"));
        Counter c;
        EXPECT_EQ(c.counts->count(folder).value, "42");
        c.clockMs += 100;
        EXPECT_EQ(c.counts->count(folder).value, "43");
        ASSERT_TRUE(QFile::remove(site.path("p/qeltaINI.xml")));
        c.clockMs += 1000;
        QStringList failures;
        if (atExit)
            EXPECT_TRUE(c.counts->flush(&failures));
        else
            EXPECT_EQ(c.counts->flush_due(&failures), -1) << "nothing left to store";
        EXPECT_TRUE(failures.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(site.path("p/qeltaINI.xml"))) << (atExit ? "at exit" : "on time");
        EXPECT_EQ(c.counts->pending(), 0);

        // What the next page does first: the defaults.
        site.file("p/qeltaINI.xml", ini("0"));
        EXPECT_EQ(c.counts->count(folder).value, "1");
        EXPECT_EQ(site.read("p/qeltaINI.xml"), ini("1"));
    }
}

TEST(VisitCounts, AFailedStoreKeepsTheVisitsForTheNextOne)
{
    TempSite site;
    const QString folder = site.folder("p");
    site.file("p/qeltaINI.xml", ini("41"));
    Counter c;
    c.counts->count(folder);
    c.counts->count(folder);
    // A folder in the file's place cannot be replaced by a file, not even
    // by root.
    ASSERT_TRUE(QFile::remove(site.path("p/qeltaINI.xml")));
    ASSERT_TRUE(QDir().mkdir(site.path("p/qeltaINI.xml")));
    c.clockMs += 1000;
    QStringList failures;
    EXPECT_EQ(c.counts->flush_due(&failures), 1000) << "tried again an interval later";
    EXPECT_EQ(failures, QStringList{site.path("p/qeltaINI.xml")});
    EXPECT_EQ(c.counts->pending(), 1);

    ASSERT_TRUE(QDir().rmdir(site.path("p/qeltaINI.xml")));
    site.file("p/qeltaINI.xml", ini("42"));
    c.clockMs += 1000;
    EXPECT_EQ(c.counts->flush_due(), -1);
    EXPECT_EQ(site.read("p/qeltaINI.xml"), ini("43"));
}

} // namespace

/*
 * Tests the visit counter: parsing the leading number of a text, the text step that writes the
 * next count into the options file, the five-digit picture HTML, and IncrementerCompteur, which
 * reads, increments, stores and renders the count of a page folder. The file-based tests work in a
 * TempSite and compare the exact ANSI bytes of qeltaINI.xml.
 */
#include "site/site_files.h"
#include "site/visit_counter.h"

#include "site_test_util.h"

#include "core/text.h"

#include <gtest/gtest.h>

using namespace korvane::site;
using korvane::site::test::TempSite;

namespace {

// The expected HTML has one 16x21 digit picture per character of the given string.
QString digits_html(const char* digits)
{
    QString html;
    for (const char* d = digits; *d; ++d)
        html += QStringLiteral("<img src=\"Vyx_%1.gif\" width=16 height=21>").arg(QChar(*d));
    return html;
}

QString ini(const QString& count)
{
    return QStringLiteral("<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>1</HTML_PAGE><RTF_TEXT>1</RTF_TEXT>"
                          "<IMAGES>1</IMAGES><COUNT>%1</COUNT></DEF></CAT>").arg(count);
}

TEST(LeadingNumber, TheNumberATextStartsWith)
{
    struct Row { const char* text; qint64 n; };
    // Leading spaces and a sign are accepted, text after the digits is ignored, and a value too
    // big for qint64 is clamped to its maximum.
    const Row rows[] = {{"41", 41}, {"abc", 0}, {"", 0}, {"12ab", 12}, {"  7", 7},
                        {"-3", -3}, {"+5", 5}, {"99999", 99999}, {"99999999999999999999999", 9223372036854775807LL}};
    for (const Row& r : rows)
        EXPECT_EQ(leading_number(QString::fromUtf8(r.text)), r.n) << r.text;
}

TEST(NextCount, OneVisitCounted)
{
    struct Row { const char* what; QString content; QString value; QString newContent; QString newValue; };
    // With no COUNT element, one is added before </DEF>. The lowercase row keeps its content
    // unchanged but still advances the value from 5 to 6, because the element name is matched with
    // case.
    const Row rows[] = {
        {"41 becomes 42", ini("41"), "41", ini("42"), "42"},
        {"99999 becomes 100000", ini("99999"), "99999", ini("100000"), "100000"},
        {"abc becomes 1", ini("abc"), "abc", ini("1"), "1"},
        {"no count element", "<CAT><DEF><IMAGES>1</IMAGES></DEF></CAT>", "",
         "<CAT><DEF><IMAGES>1</IMAGES><COUNT>1</COUNT></DEF></CAT>", "1"},
        {"no file", "", "", "", "1"},
        {"every occurrence replaced", "<COUNT>5</COUNT><COUNT>5</COUNT>", "5", "<COUNT>6</COUNT><COUNT>6</COUNT>", "6"},
        {"case-sensitive element name", "<count>5</count>", "5", "<count>5</count>", "6"},
    };
    for (const Row& r : rows) {
        const CountStep step = next_count(r.content, r.value);
        EXPECT_EQ(step.content, r.newContent) << r.what;
        EXPECT_EQ(step.value, r.newValue) << r.what;
    }
}

TEST(CounterHtml, FiveDigitPictures)
{
    EXPECT_EQ(counter_html(QStringLiteral("42")), digits_html("00042"));
    // Only the last five digits are shown, so 100000 is drawn as 00000.
    EXPECT_EQ(counter_html(QStringLiteral("100000")), digits_html("00000"));
    EXPECT_EQ(counter_html(QStringLiteral("1")), digits_html("00001"));
}

TEST(IncrementerCompteur, CountsInTheOptionsFile)
{
    struct Row { const char* count; const char* stored; const char* shown; };
    const Row rows[] = {{"41", "42", "00042"}, {"99999", "100000", "00000"}, {"abc", "1", "00001"}};
    TempSite site;
    const QString folder = site.folder("Menu 1");
    for (const Row& r : rows) {
        // The file is rewritten for each row. The stored value gains one, and the whole line is
        // written back as ANSI with a single CR LF.
        site.file("Menu 1/qeltaINI.xml", korvane::core::to_ansi(ini(QString::fromUtf8(r.count))) + "\r\n");
        bool ok = false;
        EXPECT_EQ(IncrementerCompteur(folder, &ok), digits_html(r.shown)) << r.count;
        EXPECT_TRUE(ok);
        EXPECT_EQ(site.read("Menu 1/qeltaINI.xml"), korvane::core::to_ansi(ini(QString::fromUtf8(r.stored))) + "\r\n")
            << r.count;
    }
}

TEST(IncrementerCompteur, TheFileKeepsOneLineEndAndEveryVisitCounts)
{
    TempSite site;
    const QString folder = site.folder("p");
    ASSERT_TRUE(WriteDefaultIni(page_file(folder, QStringLiteral("qeltaINI.xml"))));
    for (int i = 1; i <= 12; ++i)
        IncrementerCompteur(folder);
    EXPECT_EQ(site.read("p/qeltaINI.xml"), korvane::core::to_ansi(ini(QStringLiteral("12"))) + "\r\n");
}

TEST(IncrementerCompteur, WithoutOptionsFileTheCounterStaysAtOne)
{
    TempSite site;
    const QString folder = site.folder("p");
    EXPECT_EQ(IncrementerCompteur(folder), digits_html("00001"));
    // Without an options file the count starts from nothing each time, so it always shows 1, and
    // the file holds only a line end.
    EXPECT_EQ(site.read("p/qeltaINI.xml"), QByteArray("\r\n"));
    EXPECT_EQ(IncrementerCompteur(folder), digits_html("00001"));
    EXPECT_EQ(site.read("p/qeltaINI.xml"), QByteArray("\r\n"));
}

TEST(IncrementerCompteur, AFailedWriteKeepsTheOldCount)
{
    TempSite site;
    const QString folder = site.folder("p");
    site.file("p/qeltaINI.xml", korvane::core::to_ansi(ini("41")) + "\r\n");
    // The folder is made read-only, so the write fails. Permissions are restored before any
    // assertion, so the TempSite can still be removed.
    QFile::setPermissions(site.path("p"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    bool ok = true;
    IncrementerCompteur(folder, &ok);
    QFile::setPermissions(site.path("p"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (ok)
        GTEST_SKIP() << "the folder stayed writable (running as root)";
    EXPECT_EQ(site.read("p/qeltaINI.xml"), korvane::core::to_ansi(ini("41")) + "\r\n");
}

} // namespace

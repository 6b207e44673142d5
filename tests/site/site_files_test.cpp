/*
 * Tests the page-folder file helpers: path joining, Windows-1252 reads and writes with a CR LF
 * added on write, reading one field from an options XML, creating the default page files, and
 * reading and writing the three page options. Most tests write exact bytes into a TempSite and
 * check the bytes or values that come back. A fuzz test at the end checks that damaged options
 * text gives a bounded value or none.
 */
#include "site/site_files.h"

#include "site_test_util.h"

#include "core/text.h"

#include <gtest/gtest.h>

using namespace korvane::site;
using korvane::site::test::read_bytes;
using korvane::site::test::TempSite;
using korvane::site::test::write_bytes;

namespace {

// These are the exact bytes WriteDefaultIni writes: every option on, a count of 0 and one CR LF.
const QByteArray kDefaultIni =
    "<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>1</HTML_PAGE><RTF_TEXT>1</RTF_TEXT>"
    "<IMAGES>1</IMAGES><COUNT>0</COUNT></DEF></CAT>\r\n";

TEST(PageFile, DoubledAndBackslashSeparatorsCountAsOne)
{
    struct Row { const char* folder; const char* name; const char* expected; };
    // The rows show that one slash or backslash between folder and name is kept, and any extra
    // separator on either side is dropped.
    const Row rows[] = {
        {"/s/Menu 1/", "qeltaINI.xml", "/s/Menu 1/qeltaINI.xml"},
        {"/s/Menu 1/", "\\qeltaINI.xml", "/s/Menu 1/qeltaINI.xml"},
        {"/s/Menu 1/", "/qeltaINI.xml", "/s/Menu 1/qeltaINI.xml"},
        {"/s/Menu 1", "qeltaINI.xml", "/s/Menu 1/qeltaINI.xml"},
        {"/s/Menu 1//", "\\qeltaAds.ini", "/s/Menu 1/qeltaAds.ini"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(page_file(QString::fromUtf8(r.folder), QString::fromUtf8(r.name)), QString::fromUtf8(r.expected))
            << r.folder << " + " << r.name;
}

TEST(EcrireFile, WritesWindows1252WithOneLineEndAndReplacesTheOldFile)
{
    TempSite site;
    const QString path = site.path("t.ini");
    write_bytes(path, "an old and much longer content");
    ASSERT_TRUE(EcrireFile(path, QStringLiteral("publicit\u00e9s \u20ac")));
    // é becomes byte 0xE9 and € becomes 0x80 in Windows-1252, and one CR LF is appended. The old,
    // longer content leaves nothing behind, so the file was truncated.
    EXPECT_EQ(read_bytes(path), QByteArray("publicit\xe9s \x80\r\n"));
}

TEST(EcrireFile, ReadBackAndWrittenAgainGainsOneLineEnd)
{
    TempSite site;
    const QString path = site.path("t.ini");
    ASSERT_TRUE(EcrireFile(path, QStringLiteral("a")));
    // LireFile keeps the CR LF that was written, and EcrireFile adds another, so each
    // read-and-write cycle grows the file by one line end.
    ASSERT_TRUE(EcrireFile(path, LireFile(path)));
    EXPECT_EQ(read_bytes(path), QByteArray("a\r\n\r\n"));
}

TEST(EcrireFile, ReportsAFailedWrite)
{
    TempSite site;
    EXPECT_FALSE(EcrireFile(site.path("no such folder/t.ini"), QStringLiteral("a")));
}

TEST(LireFile, MissingFileOrFolderReadsAsEmpty)
{
    TempSite site;
    EXPECT_EQ(LireFile(site.path("missing.ini")), QString());
    // Reading a folder gives an empty string, the same as a missing file.
    EXPECT_EQ(LireFile(site.root()), QString());
}

TEST(LireFile, OneCharacterPerByte)
{
    TempSite site;
    site.file("a.ini", QByteArray("\xe9t\xe9\r\n\x80", 6));
    // Each byte maps to one character through Windows-1252, so 0x80 reads back as €.
    EXPECT_EQ(LireFile(site.path("a.ini")), QStringLiteral("\u00e9t\u00e9\r\n\u20ac"));
}

TEST(LireValeurChampXML, FieldsOfTheOptionsElement)
{
    struct Row { const char* what; QByteArray xml; const char* field; const char* expected; };
    // The rows pin the lookup down. It looks only in the root's first child element, whatever its
    // name; text before that child ends the lookup. Field names match without case, a later match
    // wins, nested text is joined, and malformed XML gives nothing. Bytes are always read as
    // Windows-1252, whatever encoding is declared.
    const Row rows[] = {
        {"default count", kDefaultIni, "COUNT", "0"},
        {"case-insensitive name", kDefaultIni, "count", "0"},
        {"images flag", kDefaultIni, "Images", "1"},
        {"unknown field", kDefaultIni, "TITLE", ""},
        {"a later match wins", "<CAT><DEF><COUNT>3</COUNT><count>9</count></DEF></CAT>", "COUNT", "9"},
        {"first child whatever its name", "<CAT><X><COUNT>5</COUNT></X><DEF><COUNT>6</COUNT></DEF></CAT>", "COUNT", "5"},
        {"only the first child is looked at", "<CAT><DEF/><DEF><COUNT>6</COUNT></DEF></CAT>", "COUNT", ""},
        {"no options element", "<CAT></CAT>", "COUNT", ""},
        {"text before the options element", "<CAT>hello<DEF><COUNT>6</COUNT></DEF></CAT>", "COUNT", ""},
        {"malformed", "<CAT><DEF><COUNT>6</COUNT></DEF>", "COUNT", ""},
        {"not XML", "COUNT=6", "COUNT", ""},
        {"empty value", "<CAT><DEF><IMAGES></IMAGES></DEF></CAT>", "IMAGES", ""},
        {"nested text", "<CAT><DEF><COUNT>4<b>2</b></COUNT></DEF></CAT>", "COUNT", "42"},
        {"abc", "<CAT><DEF><COUNT>abc</COUNT></DEF></CAT>", "COUNT", "abc"},
        {"Windows-1252 bytes", "<?xml version=\"1.0\"?><CAT><DEF><T>caf\xe9</T></DEF></CAT>", "T", "caf\u00e9"},
        {"a declared encoding does not change the reading",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CAT><DEF><T>caf\xe9</T></DEF></CAT>", "T", "caf\u00e9"},
    };
    TempSite site;
    for (const Row& r : rows) {
        const QString path = site.path("qeltaINI.xml");
        write_bytes(path, r.xml);
        EXPECT_EQ(LireValeurChampXML(path, QString::fromUtf8(r.field)), QString::fromUtf8(r.expected)) << r.what;
    }
    EXPECT_EQ(LireValeurChampXML(site.path("missing.xml"), QStringLiteral("COUNT")), QString());
}

TEST(WriteDefaultIni, ExactDefaultLine)
{
    TempSite site;
    ASSERT_TRUE(WriteDefaultIni(site.path("qeltaINI.xml")));
    EXPECT_EQ(site.read("qeltaINI.xml"), kDefaultIni);
}

TEST(CreateDefaultFiles, CreatesTheFourPageFilesWithTheirDefaults)
{
    TempSite site;
    const QString folder = site.folder("Menu 1");
    ASSERT_TRUE(CreateDefaultFiles(folder));
    EXPECT_EQ(site.read("Menu 1/qeltaINI.xml"), kDefaultIni);
    EXPECT_EQ(site.read("Menu 1/qeltaAds.ini"),
              QByteArray("<font size=4>HTML Ads</font><br>\r\nPut here your HTML code for yours Ads.<br>\r\n"
                         "Placez ici votre code HTML pour vos propres publicit\xe9s.\r\n"));
    const QByteArray html = site.read("Menu 1/qeltaHTML.ini");
    // Only the start and the end of the default HTML are checked, not the link between them.
    EXPECT_TRUE(html.startsWith("Put here your HTML code like that:<br>\r\n<a href=\"http://")) << html.constData();
    EXPECT_TRUE(html.endsWith("\" target=\"_blank\">qelta</a>\r\n")) << html.constData();
    const QByteArray rtf = site.read("Menu 1/qeltaPage.rtf");
    EXPECT_TRUE(rtf.startsWith("{\\rtf1")) << rtf.constData();
    EXPECT_TRUE(rtf.contains("Your texte here"));
    // No catalog is created; it only comes from generating the site.
    EXPECT_FALSE(site.exists("Menu 1/qeltacatalog.xml"));
}

TEST(CreateDefaultFiles, KeepsFilesThatExist)
{
    TempSite site;
    const QString folder = site.folder("Menu 1");
    site.file("Menu 1/qeltaAds.ini", "my ads\r\n");
    site.file("Menu 1/qeltaINI.xml", "<CAT><DEF><COUNT>7</COUNT></DEF></CAT>\r\n");
    // Files that already exist keep their content, and only the missing ones get defaults.
    ASSERT_TRUE(CreateDefaultFiles(folder));
    EXPECT_EQ(site.read("Menu 1/qeltaAds.ini"), QByteArray("my ads\r\n"));
    EXPECT_EQ(site.read("Menu 1/qeltaINI.xml"), QByteArray("<CAT><DEF><COUNT>7</COUNT></DEF></CAT>\r\n"));
    EXPECT_TRUE(site.exists("Menu 1/qeltaHTML.ini"));
    EXPECT_TRUE(site.exists("Menu 1/qeltaPage.rtf"));
}

TEST(PageOptions, ReadFromTheOptionsFile)
{
    TempSite site;
    const QString folder = site.folder("p");
    site.file("p/qeltaINI.xml", "<CAT><DEF><HTML_PAGE>1</HTML_PAGE><RTF_TEXT>yes</RTF_TEXT><IMAGES>1</IMAGES></DEF></CAT>");
    const PageOptions o = read_page_options(folder);
    EXPECT_TRUE(o.htmlPage);
    EXPECT_FALSE(o.rtfText) << "only exactly 1 counts as on";
    EXPECT_TRUE(o.images);
    const PageOptions none = read_page_options(site.folder("empty"));
    // With no options file, every option reads as off.
    EXPECT_FALSE(none.htmlPage || none.rtfText || none.images);
}

TEST(PageOptions, UncheckingImagesKeepsTheCount)
{
    TempSite site;
    const QString folder = site.folder("p");
    site.file("p/qeltaINI.xml", "<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>1</HTML_PAGE><RTF_TEXT>1</RTF_TEXT>"
                                "<IMAGES>1</IMAGES><COUNT>7</COUNT></DEF></CAT>\r\n");
    // Only IMAGES is rewritten; the count and the other fields stay as they were.
    EXPECT_EQ(write_page_options(folder, {true, true, false}), OptionsWrite::Written);
    EXPECT_EQ(site.read("p/qeltaINI.xml"),
              QByteArray("<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>1</HTML_PAGE><RTF_TEXT>1</RTF_TEXT>"
                         "<IMAGES>0</IMAGES><COUNT>7</COUNT></DEF></CAT>\r\n"));
}

TEST(PageOptions, NothingIsWrittenWithoutASelectedPageOrWhileBusy)
{
    TempSite site;
    const QString folder = site.folder("p");
    site.file("p/qeltaINI.xml", kDefaultIni);
    // Nothing is written with an empty folder, while generating, or while the options are being
    // loaded. A folder that is gone reports Failed rather than Skipped.
    EXPECT_EQ(write_page_options(QString(), {false, false, false}), OptionsWrite::Skipped);
    EXPECT_EQ(write_page_options(folder, {false, false, false}, /*generating=*/true), OptionsWrite::Skipped);
    EXPECT_EQ(write_page_options(folder, {false, false, false}, false, /*loadingOptions=*/true), OptionsWrite::Skipped);
    EXPECT_EQ(site.read("p/qeltaINI.xml"), kDefaultIni);
    EXPECT_EQ(write_page_options(site.path("gone/"), {false, false, false}), OptionsWrite::Failed);
}

} // namespace

namespace {

// Damaged options files must read as "no value", never crash or hang.
TEST(LireValeurChampXML, DamagedFilesReadAsNothing)
{
    const QByteArray base = kDefaultIni;
    quint32 seed = 12345;
    // A linear congruential generator with a fixed seed makes the 2000 damaged inputs the same on
    // every run. The shift drops the low bits, whose cycles are short.
    auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    for (int round = 0; round < 2000; ++round) {
        QByteArray damaged = base;
        // One to four random bytes are overwritten, and every third round the input is also
        // truncated at a random length.
        const int flips = 1 + int(next() % 4);
        for (int f = 0; f < flips; ++f)
            damaged[int(next() % quint32(damaged.size()))] = char(next() & 0xff);
        if (round % 3 == 0)
            damaged.truncate(int(next() % quint32(damaged.size())));
        const QString value = xml_field_value(korvane::core::from_ansi(damaged), QStringLiteral("COUNT"));
        // The value is taken from the input, so it can never be longer than the input itself.
        EXPECT_LE(value.size(), damaged.size());
    }
    // 100000 bare '<' characters and 5000 unclosed nested elements must both finish and give no
    // value.
    EXPECT_EQ(xml_field_value(QString(100000, u'<'), QStringLiteral("COUNT")), QString());
    EXPECT_EQ(xml_field_value(QStringLiteral("<CAT>") + QString("<a>").repeated(5000) + QStringLiteral("</CAT>"),
                              QStringLiteral("COUNT")),
              QString());
}

} // namespace

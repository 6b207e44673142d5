/*
 * Tests picture-name recognition and the picture catalog. catalog_lines puts names six to a <DEF>
 * group and pads the last group with Vyx_webcam_closed.jpg. It also replaces names that would
 * break the XML with that picture and stops at 336 names. catalog_bytes writes those lines in
 * Windows-1252, each ending in CR LF.
 */
#include "site/catalog.h"

#include "site_test_util.h"

#include <gtest/gtest.h>

using namespace korvane::site;

namespace {

QStringList names(int n)
{
    QStringList out;
    for (int i = 1; i <= n; ++i)
        out << QStringLiteral("p%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
    return out;
}

TEST(IsPicture, ExtensionFoundInTheListOfPictureTypes)
{
    struct Row { const char* name; bool picture; };
    // The rows show that the match is on the text after the last dot, compared without case
    // against a list that accepts fragments such as "peg" and "g". A name with a trailing dot, or
    // with no dot at all, also passes, while "jpgx" does not.
    const Row rows[] = {
        {"a.bmp", true}, {"a.JPG", true}, {"a.jpeg", true}, {"a.Gif", true},
        {"a.peg", true}, {"a.MPJ", true}, {"a.g", true}, {"name.", true}, {"x.tar.gif", true},
        {"a.png", false}, {"a.txt", false}, {"qeltacatalog.xml", false}, {"README", false},
        {"gif", true}, {"a.jpgx", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(is_picture_name(QString::fromUtf8(r.name)), r.picture) << r.name;
}

TEST(Catalog, SixPicturesMakeOneFullGroup)
{
    const QStringList expected{
        "<?xml version=\"1.0\"?>", "<CAT>", "<DEF>",
        "<I0>p001.jpg</I0>", "<I1>p002.jpg</I1>", "<I2>p003.jpg</I2>",
        "<I3>p004.jpg</I3>", "<I4>p005.jpg</I4>", "<I5>p006.jpg</I5>",
        "</DEF>", "</CAT>"};
    EXPECT_EQ(catalog_lines(names(6)), expected);
}

TEST(Catalog, SevenPicturesOpenASecondGroupFilledWithTheClosedPicture)
{
    const QStringList lines = catalog_lines(names(7));
    // Two header lines, two groups of eight lines each (<DEF>, six entries, </DEF>) and the
    // closing </CAT>.
    ASSERT_EQ(lines.size(), 2 + 8 + 8 + 1);
    const QStringList second = lines.mid(10, 8);
    const QStringList expected{
        "<DEF>", "<I0>p007.jpg</I0>",
        "<I1>Vyx_webcam_closed.jpg</I1>", "<I2>Vyx_webcam_closed.jpg</I2>", "<I3>Vyx_webcam_closed.jpg</I3>",
        "<I4>Vyx_webcam_closed.jpg</I4>", "<I5>Vyx_webcam_closed.jpg</I5>", "</DEF>"};
    EXPECT_EQ(second, expected);
    EXPECT_EQ(lines.last(), "</CAT>");
}

TEST(Catalog, NamesThatWouldBreakTheXmlAreReplaced)
{
    const QStringList lines = catalog_lines({"a&b.jpg", "<x>.gif", "c>d.bmp", "ok.jpg"});
    // Names containing &, < or > take the place of the closed picture, but they keep their slot,
    // so later names do not move up.
    EXPECT_EQ(lines.mid(3, 4), (QStringList{"<I0>Vyx_webcam_closed.jpg</I0>", "<I1>Vyx_webcam_closed.jpg</I1>",
                                           "<I2>Vyx_webcam_closed.jpg</I2>", "<I3>ok.jpg</I3>"}));
}

TEST(Catalog, AtMost336PicturesInCompleteGroups)
{
    // 336 is 56 full groups of six. The 337 and 341 cases show that extra names are dropped rather
    // than opening a 57th group.
    for (int n : {336, 337, 341}) {
        const QStringList lines = catalog_lines(names(n));
        EXPECT_EQ(lines.count("<DEF>"), 56) << n;
        EXPECT_EQ(lines.size(), 2 + 56 * 8 + 1) << n;
        EXPECT_FALSE(lines.join("").contains("Vyx_webcam_closed.jpg")) << n;
        EXPECT_TRUE(lines.contains("<I5>p336.jpg</I5>")) << n;
        EXPECT_FALSE(lines.join("").contains("p337.jpg")) << n;
    }
}

TEST(Catalog, BytesEndEveryLineWithCrLf)
{
    EXPECT_EQ(catalog_bytes({QString::fromUtf8("\u00e9t\u00e9.jpg")}),
              QByteArray("<?xml version=\"1.0\"?>\r\n<CAT>\r\n<DEF>\r\n<I0>\xe9t\xe9.jpg</I0>\r\n"
                         "<I1>Vyx_webcam_closed.jpg</I1>\r\n<I2>Vyx_webcam_closed.jpg</I2>\r\n"
                         "<I3>Vyx_webcam_closed.jpg</I3>\r\n<I4>Vyx_webcam_closed.jpg</I4>\r\n"
                         "<I5>Vyx_webcam_closed.jpg</I5>\r\n</DEF>\r\n</CAT>\r\n"));
}

} // namespace

/*
 * Checks the table of pictures built into the server against a list of expected names. Each name
 * must be found in any letter case, start with its format's signature and decode to the stated
 * size. The table must hold exactly those names, each once regardless of case, and a lookup must
 * return a view onto the table's own bytes. The ten counter digits must decode to different
 * pictures, four icons must have a transparent top-left pixel, and names that are close but not
 * exact must find nothing.
 */
#include "server/builtin_pictures.h"

#include <QByteArray>
#include <QImage>
#include <QSet>
#include <QString>

#include <gtest/gtest.h>

#include <vector>

namespace korvane::server {
namespace {

enum class Format { Gif87a, Gif89a, Jpeg };

struct Expected {
    const char* name;
    Format format;
    int width;
    int height;
};

// Name, format and pixel size of every picture expected; the two jpg names give height then width,
// and the sizes listed match them.
const Expected k_expected[] = {
    {"vyx_0.gif", Format::Gif87a, 16, 21},
    {"vyx_1.gif", Format::Gif87a, 16, 21},
    {"vyx_2.gif", Format::Gif87a, 16, 21},
    {"vyx_3.gif", Format::Gif87a, 16, 21},
    {"vyx_4.gif", Format::Gif87a, 16, 21},
    {"vyx_5.gif", Format::Gif87a, 16, 21},
    {"vyx_6.gif", Format::Gif87a, 16, 21},
    {"vyx_7.gif", Format::Gif87a, 16, 21},
    {"vyx_8.gif", Format::Gif87a, 16, 21},
    {"vyx_9.gif", Format::Gif87a, 16, 21},
    {"vyx_10.gif", Format::Gif89a, 1, 1},
    {"vyx_folder.gif", Format::Gif89a, 23, 19},
    {"vyx_feuille.gif", Format::Gif89a, 16, 15},
    {"vyx_refresh.gif", Format::Gif89a, 18, 19},
    {"vyx_webcam_closed_H120_W160.jpg", Format::Jpeg, 160, 120},
    {"vyx_webcam_closed_H240_W320.jpg", Format::Jpeg, 320, 240},
    {"vyx_fond_menu_gauche.gif", Format::Gif89a, 1286, 6},
    {"vyx_img_menu_haut.gif", Format::Gif89a, 620, 110},
};

// The leading bytes each format must start with; the final return is reached only for a value
// outside the enum.
QByteArray signature(Format format)
{
    switch (format) {
    case Format::Gif87a:
        return "GIF87a";
    case Format::Gif89a:
        return "GIF89a";
    case Format::Jpeg:
        return QByteArray("\xFF\xD8\xFF", 3);
    }
    return {};
}

QImage decode(QByteArrayView bytes)
{
    return QImage::fromData(bytes);
}

TEST(BuiltinPictures, EveryPictureIsFoundInAnyCase)
{
    for (const Expected& e : k_expected) {
        SCOPED_TRACE(e.name);
        const QString name = QString::fromLatin1(e.name);
        // The same lookup in the name's own case, in lower case and in upper case must all
        // succeed.
        for (const QString& asked : {name, name.toLower(), name.toUpper()}) {
            const auto bytes = builtin_picture(asked);
            ASSERT_TRUE(bytes.has_value()) << asked.toStdString();
            EXPECT_FALSE(bytes->isEmpty());
        }
    }
}

TEST(BuiltinPictures, SignatureAndSizeMatchTheName)
{
    for (const Expected& e : k_expected) {
        SCOPED_TRACE(e.name);
        const auto bytes = builtin_picture(QString::fromLatin1(e.name));
        ASSERT_TRUE(bytes.has_value());
        EXPECT_TRUE(bytes->startsWith(signature(e.format)));
        const QImage image = decode(*bytes);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), e.width);
        EXPECT_EQ(image.height(), e.height);
    }
}

// Names are lower-cased on both sides, so two table entries differing only in case count as a
// duplicate.
TEST(BuiltinPictures, TableHoldsExactlyTheKnownNames)
{
    QSet<QString> expected;
    for (const Expected& e : k_expected)
        expected.insert(QString::fromLatin1(e.name).toLower());
    QSet<QString> actual;
    for (const BuiltinPicture& p : builtin_pictures()) {
        const QString name = QString::fromLatin1(p.name).toLower();
        EXPECT_FALSE(actual.contains(name)) << "twice: " << p.name;
        actual.insert(name);
    }
    EXPECT_EQ(actual, expected);
}

// Equal pointers show the lookup returns a view onto p.data, not a copy, even when asked in upper
// case.
TEST(BuiltinPictures, ViewPointsIntoTheStaticData)
{
    for (const BuiltinPicture& p : builtin_pictures()) {
        SCOPED_TRACE(p.name);
        const auto bytes = builtin_picture(QString::fromLatin1(p.name).toUpper());
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(static_cast<const void*>(bytes->data()), static_cast<const void*>(p.data));
        EXPECT_EQ(bytes->size(), static_cast<qsizetype>(p.size));
    }
}

TEST(BuiltinPictures, CounterDigitsDifferFromEachOther)
{
    std::vector<QImage> digits;
    for (int d = 0; d <= 9; ++d) {
        const auto bytes = builtin_picture(QStringLiteral("vyx_%1.gif").arg(d));
        ASSERT_TRUE(bytes.has_value());
        // Converting to RGB32 makes the comparison one of pixels, not of palette or storage
        // format; the loops below compare all 45 pairs.
        digits.push_back(decode(*bytes).convertToFormat(QImage::Format_RGB32));
        ASSERT_FALSE(digits.back().isNull());
    }
    for (int a = 0; a < 10; ++a)
        for (int b = a + 1; b < 10; ++b)
            EXPECT_NE(digits[a], digits[b]) << a << " and " << b;
}

TEST(BuiltinPictures, SpacerAndIconCornersAreTransparent)
{
    for (const char* name : {"vyx_10.gif", "vyx_folder.gif", "vyx_feuille.gif", "vyx_refresh.gif"}) {
        SCOPED_TRACE(name);
        const auto bytes = builtin_picture(QString::fromLatin1(name));
        ASSERT_TRUE(bytes.has_value());
        // Converting to ARGB32 gives every pixel an alpha channel to read; only the top-left pixel
        // is checked.
        const QImage image = decode(*bytes).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    }
}

TEST(BuiltinPictures, UnknownNamesGiveNothing)
{
    // A digit past 9, a cut extension, a trailing space, a leading slash, a different extension
    // and a jpg name with a gif extension must all miss: only the case of a name is ignored.
    const char* const unknown[] = {
        "",
        "vyx_11.gif",
        "vyx_folder.gi",
        "vyx_folder.gif ",
        "/vyx_folder.gif",
        "vyx_folder.jpg",
        "qelta.jpg",
        "vyx_webcam_closed_H120_W160.gif",
    };
    for (const char* name : unknown)
        EXPECT_FALSE(builtin_picture(QString::fromLatin1(name)).has_value()) << '"' << name << '"';
}

} // namespace
} // namespace korvane::server

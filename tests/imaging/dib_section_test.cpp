/*
 * Tests cDIBSection, a 24-bit picture kept bottom row first with each scan line padded to four
 * bytes. The helpers put and at reach a pixel by memory row and column, writing or reading its
 * blue, green and red bytes in that order. The tests cover the row pitch, refused sizes,
 * conversion to and from QImage, clipped copies, resampling with its rounding, noise filling and
 * the clipboard. Resample takes the height first and the width second. Its sample positions follow
 * scale = (source size - 1) / target size, as the expected values trace.
 */
#include "imaging/c_dib_section.h"
#include "imaging/user_message.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using korvane::imaging::cDIBSection;

namespace {

// Sets one pixel; `row` counts scan lines in memory order (0 = bottom row).
void put(cDIBSection& p, int x, int row, uchar b, uchar g, uchar r)
{
    // The offset is row times the padded pitch plus three bytes per pixel. Bytes 0, 1 and 2 are
    // blue, green and red.
    uchar* px = p.DIBSectionBitsPtr() + row * p.BytesPerScanLine() + x * 3;
    px[0] = b;
    px[1] = g;
    px[2] = r;
}

// Reads through the const bits(), so checks can be made on a const copy returned by Resample.
const uchar* at(const cDIBSection& p, int x, int row)
{
    return p.bits() + row * p.BytesPerScanLine() + x * 3;
}

// A single QGuiApplication is built on first use, because the clipboard needs a GUI application.
// argc and argv are static because Qt keeps references to them for the application's whole life.
QGuiApplication& gui()
{
    static int argc = 1;
    static char name[] = "imaging_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

} // namespace

TEST(DibSection, PitchIsThreeBytesAPixelRoundedUpToFour)
{
    struct Case {
        int width;
        int pitch;
    };
    // Each width gives pitch = 3 × width rounded up to a multiple of 4. Width 4 gives exactly 12.
    // Width 5 gives 15, rounded to 16. Width 641 gives 1923, rounded to 1924.
    const Case cases[] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {55, 168}, {320, 960}, {641, 1924}};
    for (const Case& c : cases) {
        cDIBSection p;
        ASSERT_TRUE(p.Create(c.width, 2)) << c.width;
        EXPECT_EQ(p.BytesPerScanLine(), c.pitch) << "width " << c.width;
        EXPECT_EQ(p.bytes().size(), c.pitch * 2) << "width " << c.width;
    }
}

TEST(DibSection, CreateRefusesImpossibleSizesAndLeavesTheObjectEmpty)
{
    cDIBSection p;
    ASSERT_TRUE(p.Create(4, 4));
    // After each refused Create the earlier 4x4 buffer must be gone, not kept. 100000 x 100000
    // stands for a size too large to allocate.
    for (auto [w, h] : {std::pair{0, 4}, {4, 0}, {-1, 5}, {100000, 100000}}) {
        EXPECT_FALSE(p.Create(w, h)) << w << "x" << h;
        EXPECT_TRUE(p.isEmpty());
        EXPECT_EQ(p.DIBSectionBitsPtr(), nullptr);
    }
    // Resampling an empty picture gives no result rather than an empty one.
    EXPECT_FALSE(p.Resample(2, 2).has_value());
}

TEST(DibSection, ImagesGoInTopDownAndAreStoredBottomUp)
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(255, 0, 0)); // top left red
    image.setPixel(1, 0, qRgb(0, 255, 0));
    image.setPixel(2, 0, qRgb(0, 0, 255));
    image.setPixel(0, 1, qRgb(10, 20, 30)); // bottom left
    image.setPixel(1, 1, qRgb(40, 50, 60));
    image.setPixel(2, 1, qRgb(70, 80, 90));
    cDIBSection p;
    p.CreateFromPicture(image);
    ASSERT_EQ(p.Width(), 3);
    ASSERT_EQ(p.Height(), 2);
    // First scan line in memory is the bottom row, bytes blue, green, red.
    EXPECT_EQ(at(p, 0, 0)[0], 30);
    EXPECT_EQ(at(p, 0, 0)[2], 10);
    // Memory row 1 is the image's top row: pixel (0, 0) red and pixel (2, 0) blue.
    EXPECT_EQ(at(p, 0, 1)[2], 255);
    EXPECT_EQ(at(p, 2, 1)[0], 255);
    EXPECT_EQ(p.toImage().convertToFormat(QImage::Format_RGB32), image);

    // Painting it back gives the same picture.
    QImage canvas(3, 2, QImage::Format_RGB32);
    // A white canvas shows any pixel that PaintPicture fails to cover.
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    p.PaintPicture(painter);
    painter.end();
    EXPECT_EQ(canvas, image);
}

TEST(DibSection, LoadPictureBltCopiesAPartAndClipsToBothPictures)
{
    QImage image(4, 4, QImage::Format_RGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, y, qRgb(x * 10, y * 10, 0));
    cDIBSection p;
    ASSERT_TRUE(p.Create(3, 3));
    // From (2, 1) in the 4x4 source only columns 2 to 3 and rows 1 to 3 exist. So a 2-wide, 3-high
    // block lands at the target's top left, and its third column keeps the zeros left by Create.
    p.LoadPictureBlt(image, 2, 1); // only 2 x 3 pixels exist from (2, 1)
    const QImage out = p.toImage().convertToFormat(QImage::Format_RGB32);
    // Target (0, 0) is source (2, 1), which is (20, 10, 0). Target (1, 2) is source (3, 3), which
    // is (30, 30, 0).
    EXPECT_EQ(out.pixel(0, 0), qRgb(20, 10, 0));
    EXPECT_EQ(out.pixel(1, 2), qRgb(30, 30, 0));
    EXPECT_EQ(out.pixel(2, 0), qRgb(0, 0, 0)); // outside the source: untouched
}

TEST(DibSection, ResampleToTheSameSizeIsACopyBitForBit)
{
    cDIBSection p;
    ASSERT_TRUE(p.Create(7, 5)); // pitch 24: three padding bytes a line
    p.RandomiseBits(false);
    uchar* bits = p.DIBSectionBitsPtr();
    for (int row = 0; row < 5; ++row)
        bits[row * 24 + 21] = uchar(0xA0 + row); // padding too
    const auto copy = p.Resample(5, 7);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->bytes(), p.bytes());
    // The copy is its own picture.
    put(const_cast<cDIBSection&>(*copy), 0, 0, 1, 2, 3);
    EXPECT_NE(copy->bytes(), p.bytes());
}

TEST(DibSection, ResampleOf100ColumnsTo10SamplesEvery9point9Columns)
{
    cDIBSection p;
    ASSERT_TRUE(p.Create(100, 3));
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 100; ++x)
            put(p, x, row, uchar(x), uchar(x * 2), uchar(255 - x));
    const auto small = p.Resample(3, 10);
    ASSERT_TRUE(small);
    ASSERT_EQ(small->Width(), 10);
    // Sample columns 0, 9.9, 19.8 ... 89.1 (xScale 9.9 in single precision:
    // 5 x 9.9f lies just below 49.5, so that column rounds down).
    const int expected[10] = {0, 10, 20, 30, 40, 49, 59, 69, 79, 89};
    for (int row = 0; row < 3; ++row) {
        for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(at(*small, x, row)[0], expected[x]) << "column " << x << " row " << row;
            EXPECT_EQ(at(*small, x, row)[2], 255 - expected[x]) << "column " << x;
        }
    }
    // The last target column never reaches the source's last column (99).
    EXPECT_LT(at(*small, 9, 0)[0], 99);
}

TEST(DibSection, ResampleRoundsHalvesToEven)
{
    // Three columns to four: xScale = 0.5 exactly, so columns 1 and 3 fall
    // half-way between two source columns.
    cDIBSection p;
    ASSERT_TRUE(p.Create(3, 2));
    // With scale 0.5, target column 1 falls at 0.5: halfway between 2 and 3, which is 2.5, rounded
    // to even 2. Column 2 falls at 1.0 and gives 3. Column 3 falls at 1.5: halfway between 3 and
    // 6, which is 4.5, rounded to 4.
    const uchar values[3] = {2, 3, 6};
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 3; ++x)
            put(p, x, row, values[x], values[x], values[x]);
    const auto wide = p.Resample(2, 4);
    ASSERT_TRUE(wide);
    const int expected[4] = {2, 2 /* 2.5 */, 3, 4 /* 4.5 */};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(at(*wide, x, 1)[1], expected[x]) << "column " << x;
}

TEST(DibSection, ResampleKeepsTheSameHeightButStillInterpolatesRows)
{
    // yScale = (2 - 1) / 2 = 0.5: the second target row lies half-way
    // between the two source rows.
    cDIBSection p;
    ASSERT_TRUE(p.Create(4, 2));
    for (int x = 0; x < 4; ++x) {
        put(p, x, 0, 10, 10, 10);
        put(p, x, 1, 20, 20, 20);
    }
    const auto out = p.Resample(2, 2);
    ASSERT_TRUE(out);
    EXPECT_EQ(at(*out, 0, 0)[0], 10);
    // Target row 1 samples source row 0.5, halfway between 10 and 20, giving 15.
    EXPECT_EQ(at(*out, 0, 1)[0], 15);
}

TEST(DibSection, ResampleOfAOnePixelPictureStaysInsideIt)
{
    cDIBSection p;
    ASSERT_TRUE(p.Create(1, 1));
    put(p, 0, 0, 7, 8, 9);
    // With a single source pixel the scale is (1 - 1) / n = 0, so every sample reads pixel (0, 0).
    const auto out = p.Resample(3, 5);
    ASSERT_TRUE(out);
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(at(*out, x, row)[2], 9);
}

// RandomiseBits(false) fills only green and red.
TEST(DibSection, ColourNoiseHasEveryBlueByte0)
{
    cDIBSection p;
    ASSERT_TRUE(p.Create(33, 17));
    p.RandomiseBits(false);
    int nonZeroGreen = 0;
    for (int row = 0; row < 17; ++row)
        for (int x = 0; x < 33; ++x) {
            EXPECT_EQ(at(p, x, row)[0], 0);
            nonZeroGreen += at(p, x, row)[1] != 0;
        }
    // The bound is loose because the values are random: at least half the greens must be non-zero.
    EXPECT_GT(nonZeroGreen, 33 * 17 / 2);
}

TEST(DibSection, GreyNoiseGivesThreeEqualBytes)
{
    cDIBSection p;
    ASSERT_TRUE(p.Create(9, 9));
    p.RandomiseBits(true);
    for (int row = 0; row < 9; ++row)
        for (int x = 0; x < 9; ++x) {
            EXPECT_EQ(at(p, x, row)[0], at(p, x, row)[1]);
            EXPECT_EQ(at(p, x, row)[1], at(p, x, row)[2]);
        }
}

TEST(DibSection, CopyToClipboardAsDibShowsTheMessageAndLeavesTheClipboard)
{
    QGuiApplication& app = gui();
    (void)app;
    QStringList shown;
    // The sink captures the message text instead of showing it, so the test can read what would
    // have been shown.
    korvane::imaging::set_message_sink(
        [&](const QString& text, const QString&, korvane::imaging::MessageIcon) { shown << text; });
    // Known text on the clipboard reveals whether the refused DIB copy touched it.
    QGuiApplication::clipboard()->setText(QStringLiteral("keep me"));

    cDIBSection p;
    ASSERT_TRUE(p.Create(8, 6));
    EXPECT_FALSE(p.CopyToClipboard(true));
    EXPECT_EQ(shown, QStringList{"I don't know how to put a DIB on the clipboard! Copy as bitmap instead!!!"});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("keep me"));

    // Copying as a bitmap succeeds and puts an image of the picture's size on the clipboard.
    EXPECT_TRUE(p.CopyToClipboard(false));
    const QImage onClipboard = QGuiApplication::clipboard()->image();
    EXPECT_EQ(onClipboard.size(), QSize(8, 6));
    // The sink is cleared so that no later message reaches a lambda bound to the dead local
    // `shown`.
    korvane::imaging::set_message_sink({});
}

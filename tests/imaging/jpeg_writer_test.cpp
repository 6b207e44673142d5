/*
 * Tests the JPEG helpers. SaveJPEGFile writes a cDIBSection to a path and can also return the
 * bytes it wrote, encode_jpeg gives the encoding in memory, and decode_jpeg turns bytes back into
 * a picture or nothing. A four-colour test picture lets a decode be checked for size, colour and
 * which way up it is. Rewrites are run in both Replace modes to check that permissions are kept
 * and the modification time moves. Failures are checked for the number, source and description
 * they fill in, and for leaving an old file as it was.
 */
#include "imaging/jpeg_writer.h"

#include <QImage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvane::imaging;

namespace {

// Four flat quadrants, so that the decoded JPEG can be checked for colour
// and orientation: top left red, top right green, bottom left blue, bottom
// right white (top and bottom as the picture is seen).
cDIBSection quadrants(int w, int h)
{
    cDIBSection p;
    p.Create(w, h);
    uchar* bits = p.DIBSectionBitsPtr();
    for (int row = 0; row < h; ++row) {
        // Example: with h = 48, memory rows 24 to 47 form the top half of the picture as it is
        // seen.
        const bool top = row >= h / 2; // memory rows start at the bottom
        for (int x = 0; x < w; ++x) {
            const bool left = x < w / 2;
            // Three bytes per pixel in blue, green, red order; rows are BytesPerScanLine apart,
            // which can be more than w * 3.
            uchar* px = bits + row * p.BytesPerScanLine() + x * 3;
            const uchar b = (!top && left) || (!top && !left) ? 255 : 0;
            const uchar g = (top && !left) || (!top && !left) ? 255 : 0;
            const uchar r = (top && left) || (!top && !left) ? 255 : 0;
            px[0] = b;
            px[1] = g;
            px[2] = r;
        }
    }
    return p;
}

QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void expect_near_colour(const QImage& img, QPoint at, QRgb want, const char* what)
{
    const QRgb got = img.pixel(at);
    // A tolerance of 12 per channel allows for the loss in JPEG compression.
    EXPECT_NEAR(qRed(got), qRed(want), 12) << what;
    EXPECT_NEAR(qGreen(got), qGreen(want), 12) << what;
    EXPECT_NEAR(qBlue(got), qBlue(want), 12) << what;
}

} // namespace

TEST(JpegWriter, FileDecodesToTheSameSizeAndPicture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.jpg");
    const cDIBSection picture = quadrants(64, 48);
    QByteArray written;
    ASSERT_TRUE(SaveJPEGFile(picture, path, 90, nullptr, &written));
    const QByteArray onDisk = read(path);
    EXPECT_EQ(onDisk, written);
    ASSERT_TRUE(onDisk.startsWith("\xFF\xD8\xFF"));

    const auto decoded = decode_jpeg(onDisk);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Width(), 64);
    EXPECT_EQ(decoded->Height(), 48);
    const QImage img = decoded->toImage().convertToFormat(QImage::Format_RGB32);
    // Each point lies 8 pixels inside its quadrant of the 64 x 48 picture, away from the borders
    // where the colours blend.
    expect_near_colour(img, {8, 8}, qRgb(255, 0, 0), "top left");
    expect_near_colour(img, {56, 8}, qRgb(0, 255, 0), "top right");
    expect_near_colour(img, {8, 40}, qRgb(0, 0, 255), "bottom left");
    expect_near_colour(img, {56, 40}, qRgb(255, 255, 255), "bottom right");
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.jpg"});
}

TEST(JpegWriter, LowerQualityGivesASmallerFile)
{
    cDIBSection noise;
    ASSERT_TRUE(noise.Create(160, 120));
    // Noise is used because a flat picture could compress to nearly the same size at both
    // qualities.
    noise.RandomiseBits(true);
    const auto q90 = encode_jpeg(noise, 90);
    const auto q40 = encode_jpeg(noise, 40);
    ASSERT_TRUE(q90 && q40);
    EXPECT_LT(q40->size(), q90->size());
}

class JpegRewrite : public ::testing::TestWithParam<Replace> {};
INSTANTIATE_TEST_SUITE_P(BothWays, JpegRewrite, ::testing::Values(Replace::Safe, Replace::Quick));

TEST_P(JpegRewrite, KeepsThePermissionsAndTheModificationTimeMoves)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("qelta.jpg");
    ASSERT_TRUE(SaveJPEGFile(quadrants(16, 16), path, 60, nullptr, nullptr, GetParam()));
    const QByteArray native = QFile::encodeName(path);
    ::chmod(native.constData(), 0640);
    // Distinct access and modification times, with nanoseconds, are set on the first version so
    // that a rewrite cannot keep them unnoticed.
    const struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);

    // A different size, so that the decoded width shows the new content replaced the old.
    ASSERT_TRUE(SaveJPEGFile(quadrants(32, 24), path, 60, nullptr, nullptr, GetParam()));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"qelta.jpg"});
    struct stat st {};
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // New content, new date: the live image must not look years old to a
    // cache or a backup.
    EXPECT_GT(st.st_mtim.tv_sec, 1200000000);
    const auto decoded = decode_jpeg(read(path));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Width(), 32); // the content is the new one
}

TEST(JpegWriter, ANewFileGetsTheUsualPermissions)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("new.jpg");
    // umask returns the previous mask, which is restored right after the save, so the expected
    // 0644 does not depend on the mask the test runner started with.
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(SaveJPEGFile(quadrants(8, 8), path, 60));
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(JpegWriter, FailuresReportError26001AndKeepTheOldFile)
{
    QTemporaryDir dir;
    JpegError error;
    // Nothing to encode.
    EXPECT_FALSE(SaveJPEGFile(cDIBSection(), dir.filePath("a.jpg"), 60, &error));
    EXPECT_EQ(error.number, 26001);
    EXPECT_TRUE(error.source.endsWith(".mIntelJPEGLibrary"));
    EXPECT_TRUE(error.description.startsWith("Failed to save to JPG ")) << error.description.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("a.jpg")));

    // A failed encoding leaves the old file as it was (it is not deleted
    // first).
    const QString path = dir.filePath("qelta.jpg");
    ASSERT_TRUE(SaveJPEGFile(quadrants(8, 8), path, 60));
    const QByteArray before = read(path);
    EXPECT_FALSE(SaveJPEGFile(cDIBSection(), path, 60));
    EXPECT_EQ(read(path), before);

    // A place that cannot take a file: the reason is in the description.
    {
        // A plain file named plain, so plain/qelta.jpg has a file where its folder should be and
        // cannot be created.
        QFile plain(dir.filePath("plain"));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    // Resets error so that the checks below see only what the second failure filled in.
    error = {};
    EXPECT_FALSE(SaveJPEGFile(quadrants(8, 8), dir.filePath("plain/qelta.jpg"), 60, &error));
    EXPECT_EQ(error.number, 26001);
    EXPECT_TRUE(error.description.startsWith("Failed to save to JPG ")) << error.description.toStdString();
    EXPECT_TRUE(error.description.contains("plain/qelta.jpg"));
    // Only the two files that existed before remain: the failed save left no temporary.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"plain", "qelta.jpg"}));
}

TEST(JpegWriter, DecodeRefusesWhatIsNotAJpeg)
{
    EXPECT_FALSE(decode_jpeg(QByteArray()).has_value());
    EXPECT_FALSE(decode_jpeg(QByteArray("GIF89a not a jpeg")).has_value());
    // Starts like a JPEG but ends before any picture data, so the decode must give nothing rather
    // than a partial picture.
    EXPECT_FALSE(decode_jpeg(QByteArray("\xFF\xD8\xFF\xE0 truncated", 15)).has_value());
}

/*
 * Tests Snapshots, which gets a Frame from a function the caller supplies and turns it into JPEG
 * and BMP files under a home folder. Choosing a free name, fitting a size into a box and
 * recognising the site's JPEG folder are checked as static helpers. liveImage and
 * SaveJPEGviaClipBoard choose the size and quality from the name, the folder and the frame width,
 * and they return the bytes but write only inside the home folder. Within one frame, a repeated
 * request reuses its encoding and skips the write unless the file has changed; reducedEncodings
 * and inode-plus-time stamps observe this.
 */
#include "imaging/bmp_file.h"
#include "imaging/jpeg_writer.h"
#include "imaging/snapshots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace korvane::imaging;

namespace {

Frame grey_frame(int w, int h, uchar value = 128)
{
    Frame f;
    f.width = w;
    f.height = h;
    // pitchFor gives the row stride, and the whole buffer, padding included, is filled with the
    // one value.
    f.pitch = Frame::pitchFor(w);
    f.bytes = QByteArray(qsizetype(f.pitch) * h, char(value));
    return f;
}

QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QSize jpeg_size(const QByteArray& bytes)
{
    const auto p = decode_jpeg(bytes);
    // An empty QSize means the bytes did not decode.
    return p ? QSize(p->Width(), p->Height()) : QSize();
}

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

} // namespace

TEST(Snapshots, NumberedNamesTakeTheFirstFreeOne)
{
    QTemporaryDir dir;
    // The plain name comes first, then the base followed by 0, 1, 2 and so on before the
    // extension.
    EXPECT_EQ(Snapshots::nextFreeName(dir.path(), "qelta", ".jpg"), dir.filePath("qelta.jpg"));
    touch(dir.filePath("qelta.jpg"));
    EXPECT_EQ(Snapshots::nextFreeName(dir.path(), "qelta", ".jpg"), dir.filePath("qelta0.jpg"));
    touch(dir.filePath("qelta0.jpg"));
    touch(dir.filePath("qelta1.jpg"));
    EXPECT_EQ(Snapshots::nextFreeName(dir.path(), "qelta", ".jpg"), dir.filePath("qelta2.jpg"));
    // A gap is filled.
    touch(dir.filePath("qelta3.jpg"));
    // The lowest free number wins even though a higher one exists: qelta3 does not push the next
    // name to qelta4.
    EXPECT_EQ(Snapshots::nextFreeName(dir.path(), "qelta", ".jpg"), dir.filePath("qelta2.jpg"));
}

TEST(Snapshots, FittingUsesTheSmallerRatio)
{
    struct Case {
        QSize source, box, expected;
        const char* what;
    };
    // Example: 1280 x 720 into 320 x 240 has ratios 0.25 and 1/3, and 0.25 gives 320 x 180; 480 x
    // 640 has ratios 2/3 and 0.375, giving 180 x 240; 160 x 120 has ratio 2 both ways and is
    // enlarged.
    const Case cases[] = {
        {{640, 480}, {320, 240}, {320, 240}, "same aspect"},
        {{640, 480}, {55, 41}, {55, 41}, "thumbnail from 4:3"},
        {{1280, 720}, {320, 240}, {320, 180}, "wide frame fitted by width"},
        {{480, 640}, {320, 240}, {180, 240}, "tall frame fitted by height"},
        {{160, 120}, {320, 240}, {320, 240}, "small frame enlarged to the size asked"},
        {{0, 0}, {320, 240}, {}, "no frame"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Snapshots::fitted(c.source, c.box), c.expected) << c.what;
}

TEST(Snapshots, SiteJpegFolderIsRecognisedByPathComponents)
{
    // Folder names match whole path components in any letter case, and the file must lie below the
    // JPEG folder: a path that ends at the folder itself does not count.
    EXPECT_TRUE(Snapshots::inSiteJpegFolder("/h/YourWebSite/JPEG/qelta3.jpg"));
    EXPECT_TRUE(Snapshots::inSiteJpegFolder("/h/yourwebsite/jpeg/x/qelta.jpg"));
    EXPECT_FALSE(Snapshots::inSiteJpegFolder("/h/qelta.jpg"));
    EXPECT_FALSE(Snapshots::inSiteJpegFolder("/h/MyYourWebSite/JPEGs/qelta.jpg"));
    EXPECT_FALSE(Snapshots::inSiteJpegFolder("/h/YourWebSite/jpeg"));
}

TEST(Snapshots, LiveImageIsReducedWrittenAndReturned)
{
    QTemporaryDir home;
    Snapshots snapshots(home.path(), [] { return grey_frame(640, 480); });
    struct Case {
        QString name;
        QSize size;
    };
    // From a 640 x 480 frame, the live name and the webcam name both give 320 x 240, and the small
    // name gives 55 x 41.
    for (const Case& c : {Case{"qelta.jpg", {320, 240}}, Case{"smallqelta.jpg", {55, 41}},
                          Case{"webcam_qelta.jpg", {320, 240}}}) {
        const QString path = home.filePath(c.name);
        const auto bytes = snapshots.liveImage(path);
        ASSERT_TRUE(bytes) << c.name.toStdString();
        EXPECT_EQ(jpeg_size(*bytes), c.size) << c.name.toStdString();
        EXPECT_EQ(read(path), *bytes) << c.name.toStdString();
        EXPECT_FALSE(snapshots.SnapshotBusy());
    }
}

TEST(Snapshots, LiveImageNeverWritesOutsideTheHomeFolder)
{
    QTemporaryDir outer;
    const QString home = outer.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    Snapshots snapshots(home, [] { return grey_frame(640, 480); });
    const QString escaping = home + "/../qelta.jpg";
    // A path that climbs out with .. still yields a picture in memory, but no file is written
    // beside the home folder.
    const auto bytes = snapshots.liveImage(escaping);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(jpeg_size(*bytes), QSize(320, 240));
    EXPECT_FALSE(QFileInfo::exists(outer.filePath("qelta.jpg")));

    // A sub-folder that does not exist: still a picture, from memory.
    const auto nested = snapshots.liveImage(home + "/no/such/folder/smallqelta.jpg");
    ASSERT_TRUE(nested);
    EXPECT_EQ(jpeg_size(*nested), QSize(55, 41));
}

TEST(Snapshots, LiveImageWithoutAFrameGivesNothingAndWritesNothing)
{
    QTemporaryDir home;
    // The grabber gives no frame, so there are no bytes, no file, and busy stays off.
    Snapshots snapshots(home.path(), [] { return std::optional<Frame>(); });
    EXPECT_FALSE(snapshots.liveImage(home.filePath("qelta.jpg")).has_value());
    EXPECT_FALSE(QFileInfo::exists(home.filePath("qelta.jpg")));
    EXPECT_FALSE(snapshots.SnapshotBusy());
}

TEST(Snapshots, WhileBusyTheLiveImageIsTheFileAsItStands)
{
    QTemporaryDir home;
    int grabs = 0;
    Snapshots snapshots(home.path(), [&] {
        ++grabs;
        return std::optional<Frame>(grey_frame(64, 48));
    });
    const QString path = home.filePath("qelta.jpg");
    // While busy, liveImage returns the existing file instead of grabbing, and nothing when there
    // is no file; grabs stays 0 throughout.
    snapshots.setSnapshotBusy(true);
    EXPECT_FALSE(snapshots.liveImage(path).has_value()); // no file yet
    { QFile f(path); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); f.write("old picture"); }
    EXPECT_EQ(snapshots.liveImage(path), QByteArray("old picture"));
    EXPECT_EQ(grabs, 0);
    EXPECT_TRUE(snapshots.SnapshotBusy());
}

TEST(Snapshots, QualityAndReductionFollowThePathAndTheFrameWidth)
{
    QTemporaryDir home;
    const QString jpegFolder = home.filePath("YourWebSite/JPEG");
    ASSERT_TRUE(QDir().mkpath(jpegFolder));
    cDIBSection noise;
    ASSERT_TRUE(noise.Create(640, 480));
    noise.RandomiseBits(true);
    // The lambda captures noise by reference; setFrameGrabber later swaps in another source.
    Snapshots snapshots(home.path(), [&] { return std::optional<Frame>(noise.toFrame()); });

    // The site's numbered snapshots are never reduced; wide frames use 40.
    QString site = jpegFolder + "/qelta3.jpg";
    // A numbered snapshot in the site folder stays at 640 x 480 and is encoded at quality 40, byte
    // for byte as encode_jpeg gives it.
    ASSERT_TRUE(snapshots.SaveJPEGviaClipBoard(site));
    const QByteArray siteBytes = read(site);
    EXPECT_EQ(jpeg_size(siteBytes), QSize(640, 480));
    EXPECT_EQ(siteBytes, *encode_jpeg(noise, 40));

    // The upload's file is reduced to 320 x 240 and encoded once.
    QString upload = home.filePath("qeltaHTTP.jpg");
    ASSERT_TRUE(snapshots.SaveJPEGviaClipBoard(upload));
    EXPECT_EQ(read(upload), *encode_jpeg(*noise.Resample(240, 320), 40));

    // No name: qelta.jpg in the home folder at 60, and the name comes back.
    QString none;
    // The empty name is filled in, through the reference argument, with qelta.jpg in the home
    // folder.
    ASSERT_TRUE(snapshots.SaveJPEGviaClipBoard(none));
    EXPECT_EQ(none, home.filePath("qelta.jpg"));
    EXPECT_EQ(read(none), *encode_jpeg(*noise.Resample(240, 320), 60));

    // Frames at most 320 wide use 70.
    cDIBSection small = *noise.Resample(240, 320);
    snapshots.setFrameGrabber([&] { return std::optional<Frame>(small.toFrame()); });
    QString site2 = jpegFolder + "/qelta4.jpg";
    ASSERT_TRUE(snapshots.SaveJPEGviaClipBoard(site2));
    EXPECT_EQ(read(site2), *encode_jpeg(small, 70));
}

TEST(Snapshots, ViaBmpWritesTheBmpAndAnUnreducedJpeg)
{
    QTemporaryDir home;
    Snapshots snapshots(home.path(), [] { return std::optional<Frame>(grey_frame(400, 300, 77)); });
    // An empty name writes qelta.bmp and qelta.jpg into the home folder, both at the frame's 400 x
    // 300.
    snapshots.SaveJPEGviaBMP(QString());
    const QImage bmp(home.filePath("qelta.bmp"));
    ASSERT_FALSE(bmp.isNull());
    EXPECT_EQ(bmp.size(), QSize(400, 300));
    // BMP is lossless, so the grey value 77 reads back exactly.
    EXPECT_EQ(qRed(bmp.pixel(10, 10)), 77);
    EXPECT_EQ(jpeg_size(read(home.filePath("qelta.jpg"))), QSize(400, 300));
}

TEST(Snapshots, ReduireJpgRewritesAFileAtTheFittedSize)
{
    QTemporaryDir home;
    // No grabber is given: ReduireJPG works from the file on disk.
    Snapshots snapshots(home.path(), {});
    const QString path = home.filePath("big.jpg");
    cDIBSection big;
    ASSERT_TRUE(big.Create(800, 600));
    big.RandomiseBits(false);
    ASSERT_TRUE(SaveJPEGFile(big, path, 80));
    // For 800 x 600 into 55 x 41, the height ratio 41 / 600 is the smaller; 800 times it is about
    // 54.7, which comes out as 55.
    snapshots.ReduireJPG(path, 55, 41);
    EXPECT_EQ(jpeg_size(read(path)), QSize(55, 41));
    snapshots.ReduireJPG(home.filePath("missing.jpg"), 320, 240);
    EXPECT_FALSE(QFileInfo::exists(home.filePath("missing.jpg")));

    // A file that is not a JPEG (or a cut one) is left as it is.
    for (const QByteArray& bad : {QByteArray("not a picture"), read(path).left(200)}) {
        const QString broken = home.filePath("broken.jpg");
        { QFile f(broken); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); f.write(bad); }
        snapshots.ReduireJPG(broken, 320, 240);
        EXPECT_EQ(read(broken), bad);
    }
}

TEST(Snapshots, BmpFileHasTheDibLayout)
{
    cDIBSection p;
    ASSERT_TRUE(p.Create(5, 3));
    p.RandomiseBits(false);
    const QByteArray bmp = encode_bmp(p);
    // A 5-pixel row is 15 bytes padded to 16, times 3 rows, after a 54-byte header; the pixel data
    // follows the header exactly as the picture holds it.
    ASSERT_EQ(bmp.size(), 54 + 16 * 3);
    EXPECT_TRUE(bmp.startsWith("BM"));
    EXPECT_EQ(bmp.mid(54), p.bytes());
    const QImage back = QImage::fromData(bmp, "BMP");
    // Qt's BMP reader must give the same pixels as the picture's own conversion.
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), p.toImage().convertToFormat(QImage::Format_RGB32));
}

namespace {

// Which file a path names now, and when it was last written.
struct FileStamp {
    // An inode of zero and a time of -1 are what stamp_of returns for a path it cannot stat.
    ino_t inode = 0;
    qint64 modifiedNs = -1;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const QString& path)
{
    struct stat s {};
    if (::stat(QFile::encodeName(path).constData(), &s) != 0)
        return {};
    // The inode shows whether the path now names another file, as after a rename over it; the
    // nanosecond time shows whether the same file was written again.
    return {s.st_ino, qint64(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec};
}

Frame noise_frame(int w, int h, bool grey)
{
    cDIBSection p;
    p.Create(w, h);
    p.RandomiseBits(grey);
    return p.toFrame();
}

} // namespace

TEST(Snapshots, RequestsInOneFrameShareOneEncodingAndOneWrite)
{
    QTemporaryDir home;
    Frame frame = noise_frame(640, 480, true);
    Snapshots snapshots(home.path(), [&] { return std::optional<Frame>(frame); });
    const QString live = home.filePath("qelta.jpg");
    cDIBSection picture;
    // The same frame, loaded directly, gives the reference picture that the expected bytes are
    // encoded from.
    ASSERT_TRUE(picture.CreateFromFrame(frame));

    const auto first = snapshots.liveImage(live);
    ASSERT_TRUE(first);
    // The live name with a 640-wide frame gives 320 x 240 at quality 40.
    EXPECT_EQ(*first, *encode_jpeg(*picture.Resample(240, 320), 40));
    EXPECT_EQ(snapshots.reducedEncodings(), 1u);
    EXPECT_EQ(read(live), *first);
    const FileStamp written = stamp_of(live);
    ASSERT_NE(written.inode, 0u);

    // The same frame again: the same bytes, not encoded and not written again.
    const auto second = snapshots.liveImage(live);
    ASSERT_TRUE(second);
    // isSharedWith shows that the second result is the same buffer, not an equal copy, so no
    // encoding took place.
    EXPECT_TRUE(second->isSharedWith(*first));
    EXPECT_EQ(snapshots.reducedEncodings(), 1u);
    // The same inode and the same modification time show that the file was not written again.
    EXPECT_EQ(stamp_of(live), written);

    // The upload's file has the live image's size and quality: same picture.
    QString upload = home.filePath("qeltaHTTP.jpg");
    ASSERT_TRUE(snapshots.SaveJPEGviaClipBoard(upload));
    // The upload name asks for the same size and quality as the live name, so the cached encoding
    // serves it and the count stays 1.
    EXPECT_EQ(read(upload), *first);
    EXPECT_EQ(snapshots.reducedEncodings(), 1u);

    // The thumbnail is another picture of the same frame, encoded once too.
    const auto small = snapshots.liveImage(home.filePath("smallqelta.jpg"));
    ASSERT_TRUE(small);
    EXPECT_EQ(jpeg_size(*small), QSize(55, 41));
    EXPECT_EQ(snapshots.reducedEncodings(), 2u);
    EXPECT_TRUE(snapshots.liveImage(home.filePath("smallqelta.jpg"))->isSharedWith(*small));
    EXPECT_EQ(snapshots.reducedEncodings(), 2u);
    EXPECT_TRUE(snapshots.liveImage(live)->isSharedWith(*first));
}

TEST(Snapshots, AFileChangedByOthersIsWrittenAgainInTheSameFrame)
{
    QTemporaryDir home;
    const Frame frame = noise_frame(320, 240, false);
    Snapshots snapshots(home.path(), [&] { return std::optional<Frame>(frame); });
    const QString live = home.filePath("qelta.jpg");
    const auto picture = snapshots.liveImage(live);
    ASSERT_TRUE(picture);

    ASSERT_TRUE(QFile::remove(live));
    // After the deletion, the cached picture is written again without a new encoding.
    EXPECT_EQ(snapshots.liveImage(live), picture);
    EXPECT_EQ(read(live), *picture);

    { QFile f(live); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); f.write("something else"); }
    // Content changed by someone else is also put back from the cache, and the count still shows a
    // single encoding.
    EXPECT_EQ(snapshots.liveImage(live), picture);
    EXPECT_EQ(read(live), *picture);
    EXPECT_EQ(snapshots.reducedEncodings(), 1u);
}

TEST(Snapshots, ANewFrameMakesANewPicture)
{
    QTemporaryDir home;
    Frame frame = noise_frame(640, 480, true);
    // The lambda captures frame by reference, so assigning to frame below changes what each grab
    // returns.
    Snapshots snapshots(home.path(), [&] { return std::optional<Frame>(frame); });
    const QString live = home.filePath("qelta.jpg");
    const auto first = snapshots.liveImage(live);
    ASSERT_TRUE(first);

    // Another picture from the camera.
    cDIBSection other;
    ASSERT_TRUE(other.Create(640, 480));
    other.RandomiseBits(false);
    frame = other.toFrame();
    const auto second = snapshots.liveImage(live);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ(*second, *encode_jpeg(*other.Resample(240, 320), 40));
    EXPECT_EQ(read(live), *second);
    EXPECT_EQ(snapshots.reducedEncodings(), 2u);

    // A new frame is encoded even when the camera saw exactly the same
    // thing: the key is the frame, not its content.
    frame.bytes = QByteArray(frame.bytes.constData(), frame.bytes.size());
    const auto third = snapshots.liveImage(live);
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, *second);
    EXPECT_EQ(snapshots.reducedEncodings(), 3u);

    // And a frame of another size is another picture again.
    frame = grey_frame(160, 120, 90);
    const auto fourth = snapshots.liveImage(live);
    ASSERT_TRUE(fourth);
    cDIBSection small;
    ASSERT_TRUE(small.CreateFromFrame(grey_frame(160, 120, 90)));
    // The 160 x 120 frame is enlarged to 320 x 240 and, being at most 320 wide, encoded at quality
    // 70.
    EXPECT_EQ(*fourth, *encode_jpeg(*small.Resample(240, 320), 70));
    EXPECT_EQ(snapshots.reducedEncodings(), 4u);
}

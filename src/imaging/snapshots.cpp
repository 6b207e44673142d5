#include "imaging/snapshots.h"

#include "imaging/bmp_file.h"
#include "imaging/jpeg_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <algorithm>
#include <cmath>

#include <sys/stat.h>

namespace korvane::imaging {

namespace {

// No series in a real folder comes near this; it only keeps a strange file
// system from turning the search into an endless loop.
constexpr int kMaxNumbered = 1000000;

const QSize kLiveSize(320, 240);
const QSize kThumbnailSize(55, 41);

// A frame gives at most a few reduced pictures (live image and upload at
// 320 x 240, the thumbnail, the default snapshot at another quality), and
// only a few fixed names are rewritten; these bounds only matter for
// callers that invent names.
constexpr size_t kMaxEncoded = 4;
constexpr size_t kMaxWritten = 8;

bool is_thumbnail(const QString& path)
{
    return QFileInfo(path).fileName().contains(QLatin1String("smallqelta.jpg"), Qt::CaseInsensitive);
}

} // namespace

Snapshots::Snapshots(QString home, FrameGrabber grab)
    : m_home(std::move(home))
    , m_grab(std::move(grab))
{
}

QString Snapshots::nextFreeName(const QString& folder, const QString& stem, const QString& ext)
{
    QString candidate = folder + u'/' + stem + ext;
    for (int n = 0; QFileInfo::exists(candidate); ++n) {
        if (n >= kMaxNumbered)
            return {};
        candidate = folder + u'/' + stem + QString::number(n) + ext;
    }
    return candidate;
}

QSize Snapshots::fitted(QSize source, QSize box)
{
    if (source.isEmpty() || box.isEmpty())
        return {};
    const double byHeight = std::round(double(box.height()) / source.height() * 10000.0) / 10000.0;
    const double byWidth = std::round(double(box.width()) / source.width() * 10000.0) / 10000.0;
    const double ratio = std::min(byHeight, byWidth);
    return QSize(std::max(1, int(std::lround(source.width() * ratio))),
                 std::max(1, int(std::lround(source.height() * ratio))));
}

bool Snapshots::inSiteJpegFolder(const QString& path)
{
    const QStringList parts = QDir::cleanPath(path).split(u'/', Qt::SkipEmptyParts);
    // The folder must be a folder on the way to the file, not the file itself.
    for (qsizetype i = 0; i + 2 < parts.size(); ++i) {
        if (parts[i].compare(QLatin1String("yourwebsite"), Qt::CaseInsensitive) == 0
            && parts[i + 1].compare(QLatin1String("jpeg"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

std::optional<cDIBSection> Snapshots::grabPicture()
{
    if (!m_grab)
        return std::nullopt;
    const std::optional<Frame> frame = m_grab();
    if (!frame) {
        // Webcam off: the last frame's pictures will not be asked for again,
        // and its pixels need not stay in memory.
        m_encoded.clear();
        m_encodedFrame = QByteArray();
        return std::nullopt;
    }
    cDIBSection picture;
    if (!picture.CreateFromFrame(*frame))
        return std::nullopt;
    return picture;
}

bool Snapshots::SaveJPEGviaClipBoard(QString& path, QByteArray* written)
{
    const std::optional<cDIBSection> frame = grabPicture();
    if (!frame)
        return false;

    int quality = 60;
    if (path.isEmpty())
        path = m_home + QStringLiteral("/qelta.jpg");
    else
        // The frame's width is the image width the program reports.
        quality = frame->Width() <= 320 ? 70 : 40;

    // The site's numbered snapshots are kept whole; each is a new file.
    if (inSiteJpegFolder(path))
        return SaveJPEGFile(*frame, path, quality, nullptr, written);

    const QSize size = fitted(QSize(frame->Width(), frame->Height()), is_thumbnail(path) ? kThumbnailSize : kLiveSize);
    const std::optional<QByteArray> jpeg = reducedJpeg(*frame, size, quality);
    if (!jpeg)
        return false;
    if (written)
        *written = *jpeg;
    return writeReduced(path, *jpeg);
}

std::optional<QByteArray> Snapshots::reducedJpeg(const cDIBSection& frame, QSize size, int quality)
{
    if (!frame.bytes().isSharedWith(m_encodedFrame) || frame.Width() != m_encodedWidth
        || frame.Height() != m_encodedHeight) {
        // A new frame: the pictures of the last one are never served again.
        m_encoded.clear();
        m_encodedFrame = frame.bytes();
        m_encodedWidth = frame.Width();
        m_encodedHeight = frame.Height();
    }
    for (const Encoded& e : m_encoded) {
        if (e.size == size && e.quality == quality)
            return e.jpeg;
    }
    const std::optional<cDIBSection> reduced = frame.Resample(size.height(), size.width());
    if (!reduced)
        return std::nullopt;
    JpegError error;
    std::optional<QByteArray> jpeg = encode_jpeg(*reduced, quality, &error);
    if (!jpeg) {
        qWarning().noquote() << error.source << error.number << error.description;
        return std::nullopt;
    }
    ++m_reducedEncodings;
    if (m_encoded.size() >= kMaxEncoded)
        m_encoded.erase(m_encoded.begin());
    m_encoded.push_back({size, quality, *jpeg});
    return jpeg;
}

bool Snapshots::writeReduced(const QString& path, const QByteArray& jpeg)
{
    const QByteArray native = QFile::encodeName(path);
    auto it = std::find_if(m_written.begin(), m_written.end(), [&](const Written& w) { return w.path == path; });
    struct stat now {};
    const bool exists = ::stat(native.constData(), &now) == 0;
    // The picture is already there when the file is still the one written
    // with these bytes: same file, size and time. A file replaced, touched or
    // removed by anyone else is written again.
    if (it != m_written.end() && exists && it->jpeg.isSharedWith(jpeg) && qint64(now.st_dev) == it->device
        && qint64(now.st_ino) == it->inode && qint64(now.st_size) == it->size
        && qint64(now.st_mtim.tv_sec) * 1000000000 + now.st_mtim.tv_nsec == it->modifiedNs)
        return true;
    if (it != m_written.end())
        m_written.erase(it);
    // These files are rewritten on every new frame: no flush to disk.
    if (!WriteJPEGFile(jpeg, path, nullptr, Replace::Quick))
        return false;
    struct stat after {};
    if (::stat(native.constData(), &after) != 0)
        return true;
    if (m_written.size() >= kMaxWritten)
        m_written.erase(m_written.begin());
    m_written.push_back({path, jpeg, qint64(after.st_dev), qint64(after.st_ino), qint64(after.st_size),
                         qint64(after.st_mtim.tv_sec) * 1000000000 + after.st_mtim.tv_nsec});
    return true;
}

void Snapshots::SaveJPEGviaBMP(const QString& path)
{
    const QString bmp = m_home + QStringLiteral("/qelta.bmp");
    if (!CapImageBMP(bmp))
        return;
    const std::optional<cDIBSection> picture = read_bmp_file(bmp);
    if (!picture || picture->isEmpty())
        return;
    SaveJPEGFile(*picture, path.isEmpty() ? m_home + QStringLiteral("/qelta.jpg") : path, 60);
}

bool Snapshots::CapImageBMP(const QString& fileName)
{
    const QString target = fileName.isEmpty() ? m_home + QStringLiteral("/qelta.bmp") : fileName;
    const std::optional<cDIBSection> picture = grabPicture();
    if (!picture)
        return false;
    QString reason;
    if (!write_bmp_file(*picture, target, &reason)) {
        qWarning().noquote() << "BMP snapshot not written:" << target << reason;
        return false;
    }
    return true;
}

void Snapshots::ReduireJPG(const QString& path, int width, int height)
{
    if (m_reducing)
        return;
    m_reducing = true;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const std::optional<cDIBSection> picture = decode_jpeg(file.readAll());
        file.close();
        if (picture) {
            const QSize size = fitted(QSize(picture->Width(), picture->Height()), QSize(width, height));
            if (const auto reduced = picture->Resample(size.height(), size.width()))
                SaveJPEGFile(*reduced, path, picture->Width() <= 320 ? 70 : 40);
        }
    }
    m_reducing = false;
}

bool Snapshots::insideHome(const QString& path) const
{
    const QString home = QDir::cleanPath(QDir(m_home).absolutePath());
    const QString target = QDir::cleanPath(QDir(m_home).absoluteFilePath(path));
    return target.startsWith(home + u'/');
}

std::optional<Snapshots::StreamJpeg> Snapshots::streamFrame(qint64 after)
{
    if (!m_grab)
        return std::nullopt;
    const std::optional<Frame> frame = m_grab();
    if (!frame)
        return std::nullopt;
    if (frame->timestampMs == after)
        return StreamJpeg{after, {}};
    cDIBSection picture;
    if (!picture.CreateFromFrame(*frame))
        return std::nullopt;
    // Full size at a middling quality: a 640 x 480 frame stays near 30 kB,
    // which a home uplink carries at the camera's rate.
    std::optional<QByteArray> jpeg = encode_jpeg(picture, 70);
    if (!jpeg || jpeg->isEmpty())
        return std::nullopt;
    return StreamJpeg{frame->timestampMs, std::move(*jpeg)};
}

std::optional<QByteArray> Snapshots::liveImage(const QString& filePath)
{
    if (m_snapshotBusy) {
        // Another snapshot is being taken: the file as it stands will do.
        QFile file(filePath);
        if (!insideHome(filePath))
            return std::nullopt;
        if (file.open(QIODevice::ReadOnly))
            return file.readAll();
        return std::nullopt;
    }
    m_snapshotBusy = true;
    QByteArray jpeg;
    if (insideHome(filePath)) {
        QString path = filePath;
        SaveJPEGviaClipBoard(path, &jpeg);
    } else {
        // A request name that climbs out of the home folder gets its picture
        // but writes no file there.
        if (const auto frame = grabPicture()) {
            const QSize size = fitted(QSize(frame->Width(), frame->Height()),
                                      is_thumbnail(filePath) ? kThumbnailSize : kLiveSize);
            jpeg = reducedJpeg(*frame, size, frame->Width() <= 320 ? 70 : 40).value_or(QByteArray());
        }
    }
    m_snapshotBusy = false;
    // A full disk must not turn a fresh picture into the closed-webcam one:
    // what was encoded is served even when the file could not be written.
    if (jpeg.isEmpty())
        return std::nullopt;
    return jpeg;
}

} // namespace korvane::imaging

#include "imaging/snapshots.h"

#include "imaging/bmp_file.h"
#include "imaging/jpeg_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <cmath>

namespace korvane::imaging {

namespace {

// No series in a real folder comes near this; it only keeps a strange file
// system from turning the search into an endless loop.
constexpr int kMaxNumbered = 1000000;

const QSize kLiveSize(320, 240);
const QSize kThumbnailSize(55, 41);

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
    if (!frame)
        return std::nullopt;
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

    const cDIBSection* picture = &*frame;
    std::optional<cDIBSection> reduced;
    if (!inSiteJpegFolder(path)) {
        const QSize size = fitted(QSize(frame->Width(), frame->Height()),
                                  is_thumbnail(path) ? kThumbnailSize : kLiveSize);
        reduced = frame->Resample(size.height(), size.width());
        if (!reduced)
            return false;
        picture = &*reduced;
    }
    // The reduced files are rewritten on every request or upload tick.
    return SaveJPEGFile(*picture, path, quality, nullptr, written, reduced ? Replace::Quick : Replace::Safe);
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
            if (const auto reduced = frame->Resample(size.height(), size.width()))
                jpeg = encode_jpeg(*reduced, frame->Width() <= 320 ? 70 : 40).value_or(QByteArray());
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

#pragma once

#include "imaging/c_dib_section.h"
#include "imaging/frame.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace korvane::imaging {

// Gives the newest camera frame without waiting long; nothing when the
// webcam is off.
using FrameGrabber = std::function<std::optional<Frame>()>;

// The snapshot files of the program and the operations that write them:
// "qelta.bmp", the live image "qelta.jpg" / "smallqelta.jpg", the upload's
// "qeltaHTTP.jpg" and the numbered snapshots of the site's BMP and JPEG
// folders. One instance, shared by the capture commands, the web server's
// live image and the upload timer.
class Snapshots {
public:
    Snapshots(QString home, FrameGrabber grab);

    void setFrameGrabber(FrameGrabber grab) { m_grab = std::move(grab); }
    const QString& home() const { return m_home; }

    // SnapshotBusy: true while one frame is being taken and written for the
    // live image or the upload; a second caller then uses the file as it
    // stands.
    bool SnapshotBusy() const { return m_snapshotBusy; }
    void setSnapshotBusy(bool busy) { m_snapshotBusy = busy; }

    // Takes a frame and writes it as a JPEG (the name recalls the clipboard
    // the frame once went through; no clipboard is used). An empty path becomes
    // "<home>/qelta.jpg" (quality 60) and is handed back; otherwise the
    // quality is 70 for frames at most 320 wide and 40 for wider ones.
    // Outside the site's JPEG folder the frame is reduced before its one
    // encoding: to 55 x 41 for names containing "smallqelta.jpg", else to
    // 320 x 240, fitted by the smaller ratio. False when there is no frame
    // or the file could not be written. `written` receives the JPEG bytes
    // even when only the file write failed.
    bool SaveJPEGviaClipBoard(QString& path, QByteArray* written = nullptr);

    // Takes a frame through "<home>/qelta.bmp" and writes it unreduced at
    // quality 60 to `path`, or to "<home>/qelta.jpg" when it is empty.
    void SaveJPEGviaBMP(const QString& path);

    // Writes the current frame as a BMP file; an empty name means
    // "<home>/qelta.bmp". False when there is no frame or no file.
    bool CapImageBMP(const QString& fileName);

    // ReduireJPG, French for "reduce JPG": rewrites a JPEG file at the size
    // fitted into width x height by the
    // smaller ratio. Does nothing for a missing file or while running.
    void ReduireJPG(const QString& path, int width, int height);

    // The live image for the web server: a fresh frame written to `filePath`
    // and returned, or nothing when there is no frame. A path outside the
    // home folder is answered but not written.
    //
    // The reduced pictures (live image, thumbnail, upload) are encoded once
    // per camera frame and size: requests that fall in the same frame get
    // the same bytes, and a file that already holds them is not written
    // again. The next frame makes a new picture.
    std::optional<QByteArray> liveImage(const QString& filePath);

    // How many reduced pictures were encoded since the start (requests
    // served from the newest frame's pictures do not count).
    quint64 reducedEncodings() const { return m_reducedEncodings; }

    // The newest frame encoded whole for the live stream, unless it is the
    // frame stamped `after`: then only the stamp comes back (empty bytes) and
    // nothing is encoded. Nothing when there is no frame.
    struct StreamJpeg {
        qint64 stamp = 0;
        QByteArray jpeg;
    };
    std::optional<StreamJpeg> streamFrame(qint64 after);

    // The first free name of a numbered series: stem + ext, then stem0 + ext,
    // stem1 + ext ... in `folder`.
    static QString nextFreeName(const QString& folder, const QString& stem, const QString& ext);
    // Size of `source` scaled by the smaller of the two ratios to fit `box`,
    // the ratio rounded to four decimal places.
    static QSize fitted(QSize source, QSize box);
    // Whether the path lies in the site's JPEG folder (".../YourWebSite/JPEG/"
    // in any case), whose snapshots are never reduced.
    static bool inSiteJpegFolder(const QString& path);

private:
    // A picture reduced and encoded from the frame held in m_encodedFrame.
    struct Encoded {
        QSize size;
        int quality = 0;
        QByteArray jpeg;
    };
    // What was last written to a file, and the file as it stood after.
    struct Written {
        QString path;
        QByteArray jpeg;
        qint64 device = 0, inode = 0, size = 0, modifiedNs = 0;
    };

    std::optional<cDIBSection> grabPicture();
    bool insideHome(const QString& path) const;
    // The frame reduced to `size` and encoded, from the newest frame's
    // pictures when it has been done already.
    std::optional<QByteArray> reducedJpeg(const cDIBSection& frame, QSize size, int quality);
    // Writes the picture unless the file holds it already.
    bool writeReduced(const QString& path, const QByteArray& jpeg);

    QString m_home;
    FrameGrabber m_grab;
    bool m_snapshotBusy = false;
    bool m_reducing = false;

    // The frame the pictures in m_encoded were made from. Holding its bytes
    // keeps their address from going to a later frame, so the same address
    // means the same frame.
    QByteArray m_encodedFrame;
    int m_encodedWidth = 0;
    int m_encodedHeight = 0;
    std::vector<Encoded> m_encoded;
    std::vector<Written> m_written;
    quint64 m_reducedEncodings = 0;
};

} // namespace korvane::imaging

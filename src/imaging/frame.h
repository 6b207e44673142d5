#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace korvane::imaging {

// One picture as it travels from the camera to the encoder and the server:
// 24-bit BGR, rows padded to a multiple of 4 bytes, first row in memory the
// bottom row of the picture (the layout of `cDIBSection`, so a frame is
// adopted without conversion). The bytes are implicitly shared: copying a
// frame is cheap and never copies pixels.
struct Frame {
    int width = 0;
    int height = 0;
    int pitch = 0;
    QByteArray bytes;
    // Milliseconds on QDateTime's epoch clock when the frame was delivered.
    qint64 timestampMs = 0;

    bool isValid() const
    {
        return width > 0 && height > 0 && pitch >= width * 3
            && bytes.size() >= qsizetype(pitch) * height;
    }

    static int pitchFor(int width) { return (width * 3 + 3) & ~3; }
};

} // namespace korvane::imaging

#pragma once

#include "imaging/frame.h"

#include <QByteArray>

#include <optional>

class QImage;
class QPainter;

namespace korvane::imaging {

// cDIBSection ("device-independent bitmap section", the Windows name of
// such a buffer) is the program's in-memory picture: 24-bit BGR, each scan line padded to a
// multiple of 4 bytes, the first scan line in memory being the bottom row.
// Pixel loops work straight on that memory; blits go to and from QImage and
// QPainter. Copies share the pixel bytes until one of them writes.
class cDIBSection {
public:
    cDIBSection() = default;

    // Empties the object and makes a black picture of that size. False (and
    // the object left empty) for a size that cannot be held.
    bool Create(int width, int height);
    // Sizes the section to the picture and copies it in.
    void CreateFromPicture(const QImage& picture);
    // Adopts a frame's bytes without copying them.
    bool CreateFromFrame(const Frame& frame);
    Frame toFrame(qint64 timestampMs = 0) const;

    // Puts the picture on the clipboard as an image. The as-DIB request is
    // refused with the program's message, as it always was. This and the
    // QImage/QPainter blits come with korvane_imaging_gui.
    bool CopyToClipboard(bool asDib) const;

    int BytesPerScanLine() const { return (m_width * 3 + 3) & ~3; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool isEmpty() const { return m_width == 0; }

    // Copies the given part of `source` into this section at (0, 0); a
    // negative width or height means this section's own.
    void LoadPictureBlt(const QImage& source, int srcLeft = 0, int srcTop = 0, int width = -1, int height = -1);
    // Draws this section, or the part from (srcLeft, srcTop), unscaled at
    // (left, top) of the painter's device.
    void PaintPicture(QPainter& target, int left = 0, int top = 0, int width = -1, int height = -1,
                      int srcLeft = 0, int srcTop = 0) const;
    // A top-down copy for Qt's painting and image codecs.
    QImage toImage() const;

    // Writable pixel bytes (first byte of the bottom scan line).
    uchar* DIBSectionBitsPtr();
    const uchar* bits() const { return reinterpret_cast<const uchar*>(m_bits.constData()); }
    const QByteArray& bytes() const { return m_bits; }

    // Noise seeded from the time of day: colour noise has every blue byte 0,
    // grey noise gives the three bytes of a pixel one value.
    void RandomiseBits(bool grey);

    void ClearUp();

    // Bilinear copy at another size (height first, as it always was). A copy
    // bit for bit when the size is unchanged; nothing when the new size cannot
    // be made or this picture is empty.
    std::optional<cDIBSection> Resample(int newHeight, int newWidth) const;

private:
    int m_width = 0;
    int m_height = 0;
    QByteArray m_bits;
};

// Tests only: which of Resample's loops runs. Best is the fastest the
// processor has; the others can be asked for on any x86-64 processor, so that
// every loop is checked (elsewhere only Scalar exists).
enum class ResampleLoop { Best, Sse2, Scalar };
void setResampleLoop(ResampleLoop loop);

} // namespace korvane::imaging

/*
 * Converts between the section's bottom-row-first, padded BGR rows and Qt's top-down pictures.
 * Pictures come in through CreateFromPicture, which sizes the section with Create and then fills
 * it with LoadPictureBlt. LoadPictureBlt converts the source to Format_BGR888 and copies each row
 * into its flipped place. Going out, toImage builds a top-down copy, which PaintPicture and
 * CopyToClipboard then hand to Qt.
 */
#include "imaging/c_dib_section.h"

#include "imaging/user_message.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

// The blits to and from Qt's pictures, painters and clipboard. They live in
// their own library so that the program without windows never loads Qt's
// graphical libraries.

namespace korvane::imaging {

void cDIBSection::CreateFromPicture(const QImage& picture)
{
    // Create refuses zero or oversized sides and leaves the section empty, so nothing is copied.
    if (picture.isNull() || !Create(picture.width(), picture.height()))
        return;
    LoadPictureBlt(picture);
}

bool cDIBSection::CopyToClipboard(bool asDib) const
{
    if (asDib) {
        show_message(QStringLiteral("I don't know how to put a DIB on the clipboard! Copy as bitmap instead!!!"));
        return false;
    }
    // A plain QCoreApplication has no clipboard, so only a GUI application gets past this check.
    if (isEmpty() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setImage(toImage());
    return true;
}

void cDIBSection::LoadPictureBlt(const QImage& source, int srcLeft, int srcTop, int width, int height)
{
    if (isEmpty() || source.isNull())
        return;
    if (width < 0)
        width = m_width;
    if (height < 0)
        height = m_height;
    // BitBlt clips to both pictures; do the same.
    if (srcLeft < 0) {
        // A negative origin shortens the copy by the same amount: srcLeft -10 with width 100
        // copies 90 columns starting at column 0.
        width += srcLeft;
        srcLeft = 0;
    }
    if (srcTop < 0) {
        height += srcTop;
        srcTop = 0;
    }
    // Clips to this section and to what the source still has right of srcLeft.
    width = std::min({width, m_width, source.width() - srcLeft});
    height = std::min({height, m_height, source.height() - srcTop});
    if (width <= 0 || height <= 0)
        return;
    const QImage part = source.copy(srcLeft, srcTop, width, height).convertToFormat(QImage::Format_BGR888);
    uchar* bits = DIBSectionBitsPtr();
    const int pitch = BytesPerScanLine();
    // Source row y lands in memory row m_height - 1 - y, because the bottom row is stored first;
    // the padding and any columns past width keep their bytes.
    for (int y = 0; y < height; ++y)
        std::memcpy(bits + qsizetype(m_height - 1 - y) * pitch, part.constScanLine(y), size_t(width) * 3);
}

void cDIBSection::PaintPicture(QPainter& target, int left, int top, int width, int height, int srcLeft,
                               int srcTop) const
{
    if (isEmpty())
        return;
    if (width < 0)
        width = m_width;
    if (height < 0)
        height = m_height;
    target.drawImage(QPoint(left, top), toImage(), QRect(srcLeft, srcTop, width, height));
}

QImage cDIBSection::toImage() const
{
    if (isEmpty())
        return {};
    QImage image(m_width, m_height, QImage::Format_BGR888);
    if (image.isNull())
        return {};
    const int pitch = BytesPerScanLine();
    // The same flip in reverse, taking only width * 3 bytes of each padded line.
    for (int y = 0; y < m_height; ++y)
        std::memcpy(image.scanLine(y), bits() + qsizetype(m_height - 1 - y) * pitch, size_t(m_width) * 3);
    return image;
}

} // namespace korvane::imaging

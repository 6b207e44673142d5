/*
 * Turns a cDIBSection into an uncompressed 24-bit BMP and back. encode_bmp writes both headers and
 * then the section's bytes as they are. decode_bmp checks the headers, creates a section of the
 * same size and copies the rows in, flipping top-down files. The file functions wrap these:
 * writing goes through replace_file, and reading takes the whole file at once.
 */
#include "imaging/bmp_file.h"

#include "imaging/file_replace.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace korvane::imaging {

namespace {
// BMP stores every header field little-endian.
void put16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}
void put32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}
} // namespace

QByteArray encode_bmp(const cDIBSection& picture)
{
    if (picture.isEmpty())
        return {};
    // For example, 12 bytes per scan line and a height of 2 give 24 image bytes and a file size of
    // 78.
    const quint32 imageSize = quint32(picture.BytesPerScanLine()) * quint32(picture.Height());
    QByteArray out;
    out.reserve(54 + qsizetype(imageSize));
    out.append("BM", 2);
    // 54 is the 14-byte file header plus the 40-byte info header.
    put32(out, 54 + imageSize);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, quint32(picture.Width()));
    put32(out, quint32(picture.Height()));
    put16(out, 1);
    put16(out, 24);
    put32(out, 0); // BI_RGB
    put32(out, imageSize);
    // Resolution and palette counts stay zero.
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    out.append(picture.bytes().constData(), qsizetype(imageSize));
    return out;
}

bool write_bmp_file(const cDIBSection& picture, const QString& path, QString* error)
{
    const QByteArray bmp = encode_bmp(picture);
    if (bmp.isEmpty()) {
        if (error)
            *error = QStringLiteral("no picture");
        return false;
    }
    return replace_file(path, bmp, error);
}

std::optional<cDIBSection> decode_bmp(const QByteArray& bmp)
{
    // The fields are read at their fixed offsets in the two headers.
    if (bmp.size() < 54 || !bmp.startsWith("BM"))
        return std::nullopt;
    const auto* d = reinterpret_cast<const uchar*>(bmp.constData());
    const quint32 offset = qFromLittleEndian<quint32>(d + 10);
    const qint32 width = qFromLittleEndian<qint32>(d + 18);
    const qint32 height = qFromLittleEndian<qint32>(d + 22);
    const quint16 bitCount = qFromLittleEndian<quint16>(d + 28);
    const quint32 compression = qFromLittleEndian<quint32>(d + 30);
    // A negative height marks a top-down file; INT32_MIN is refused because negating it overflows.
    if (bitCount != 24 || compression != 0 || width <= 0 || height == 0 || height == INT32_MIN)
        return std::nullopt;
    const int rows = height < 0 ? -height : height;
    cDIBSection picture;
    if (!picture.Create(width, rows))
        return std::nullopt;
    const qsizetype pitch = picture.BytesPerScanLine();
    // The offset is checked first, then that enough bytes follow it for every row.
    if (offset > quint32(bmp.size()) || qsizetype(bmp.size()) - offset < pitch * rows)
        return std::nullopt;
    uchar* out = picture.DIBSectionBitsPtr();
    if (height > 0) {
        std::memcpy(out, d + offset, size_t(pitch * rows));
    } else { // top-down file: the section keeps the bottom row first
        for (int y = 0; y < rows; ++y)
            std::memcpy(out + (rows - 1 - y) * pitch, d + offset + y * pitch, size_t(pitch));
    }
    return picture;
}

std::optional<cDIBSection> read_bmp_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decode_bmp(f.readAll());
}

} // namespace korvane::imaging

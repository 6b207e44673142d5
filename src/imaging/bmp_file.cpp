#include "imaging/bmp_file.h"

#include "imaging/file_replace.h"

#include <QtEndian>

namespace korvane::imaging {

namespace {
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
    const quint32 imageSize = quint32(picture.BytesPerScanLine()) * quint32(picture.Height());
    QByteArray out;
    out.reserve(54 + qsizetype(imageSize));
    out.append("BM", 2);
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

} // namespace korvane::imaging

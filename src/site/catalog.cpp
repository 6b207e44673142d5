/*
 * Turns a folder's picture names into catalog lines and catalog bytes. Names that would break the
 * markup are not escaped; they are swapped for the closed-webcam picture. The list is cut at
 * kCatalogMax and padded with that picture to whole groups of six.
 */
#include "site/catalog.h"

#include "site/site_files.h"

#include "core/text.h"

namespace korvane::site {

bool is_picture_name(QStringView fileName)
{
    // For "a.b.JPG" the tested text is "JPG"; with no dot the whole name is tested.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QStringView ext = dot < 0 ? fileName : fileName.mid(dot + 1);
    return QStringView(u"BMPJPGJPEGGIF").contains(ext, Qt::CaseInsensitive);
}

QString catalog_name(const QString& fileName)
{
    if (fileName.contains(u'<') || fileName.contains(u'>') || fileName.contains(u'&'))
        return QLatin1String(kClosedPicture);
    return fileName;
}

namespace {
// One entry, where n is the position within its group (0 to 5): n 2 and "x.jpg" give
// <I2>x.jpg</I2>.
QString picture_line(int n, const QString& name)
{
    const QString i = QString::number(n);
    return QStringLiteral("<I") + i + u'>' + name + QStringLiteral("</I") + i + u'>';
}
} // namespace

QStringList catalog_lines(const QStringList& pictures)
{
    QStringList lines{QStringLiteral("<?xml version=\"1.0\"?>"), QStringLiteral("<CAT>")};
    // k counts the pictures listed, and k % 6 opens and closes the groups. With 8 pictures,
    // indexes 0 to 5 fill one group, 6 and 7 become I0 and I1 of a second group, and the padding
    // below adds I2 to I5.
    int k = 0;
    for (const QString& picture : pictures) {
        if (k >= kCatalogMax)
            break;
        if (k % 6 == 0)
            lines << QStringLiteral("<DEF>");
        lines << picture_line(k % 6, catalog_name(picture));
        if (k % 6 == 5)
            lines << QStringLiteral("</DEF>");
        ++k;
    }
    // No pictures give no group at all, only the header and "<CAT>"/"</CAT>"; 336 pictures end on
    // a whole group, so no padding is added.
    if (k % 6 != 0) {
        for (int n = k % 6; n <= 5; ++n)
            lines << picture_line(n, QLatin1String(kClosedPicture));
        lines << QStringLiteral("</DEF>");
    }
    lines << QStringLiteral("</CAT>");
    return lines;
}

QByteArray catalog_bytes(const QStringList& pictures)
{
    QByteArray bytes;
    for (const QString& line : catalog_lines(pictures)) {
        // Every line gets CR LF, the last one included.
        bytes += core::to_ansi(line);
        bytes += "\r\n";
    }
    return bytes;
}

} // namespace korvane::site

#include "server/builtin_pictures.h"

#include <QLatin1StringView>

namespace korvane::server {

std::optional<QByteArrayView> builtin_picture(QStringView name)
{
    // The generated pages and catalogs name the webcam-off picture without
    // its size; they show it at 160 x 120.
    if (name.compare(QLatin1StringView("vyx_webcam_closed.jpg"), Qt::CaseInsensitive) == 0)
        name = u"vyx_webcam_closed_H120_W160.jpg";
    for (const BuiltinPicture& picture : builtin_pictures()) {
        if (name.compare(QLatin1StringView(picture.name), Qt::CaseInsensitive) == 0)
            return QByteArrayView(picture.data, static_cast<qsizetype>(picture.size));
    }
    return std::nullopt;
}

} // namespace korvane::server

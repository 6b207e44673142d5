#include "server/builtin_pictures.h"

#include <QLatin1StringView>

namespace korvane::server {

std::optional<QByteArrayView> builtin_picture(QStringView name)
{
    for (const BuiltinPicture& picture : builtin_pictures()) {
        if (name.compare(QLatin1StringView(picture.name), Qt::CaseInsensitive) == 0)
            return QByteArrayView(picture.data, static_cast<qsizetype>(picture.size));
    }
    return std::nullopt;
}

} // namespace korvane::server

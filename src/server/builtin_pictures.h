#pragma once

#include <QByteArrayView>
#include <QStringView>

#include <cstddef>
#include <optional>
#include <span>

namespace korvane::server {

// One picture the server holds in memory and serves by name: the counter
// digits, the folder-page icons, the generated site's menu graphics and the
// placeholders shown when the webcam gives no image. They never exist as
// files in the served tree. tools/make_builtin_pictures.py draws them.
struct BuiltinPicture {
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

// Every built-in picture, in a fixed order.
std::span<const BuiltinPicture> builtin_pictures();

// The bytes of the picture called `name`, matched without regard to case
// ("VYX_FOLDER.GIF" finds "vyx_folder.gif"); nothing for an unknown name.
// The view points into static data and stays valid for the whole run.
std::optional<QByteArrayView> builtin_picture(QStringView name);

} // namespace korvane::server

#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace korvane::server {

// What the server asks of the rest of the program. The server itself links
// neither the camera nor the site generator; the application wires these up.
struct ServerHooks {
    // Takes a fresh frame and writes it as a JPEG file at `filePath` (the home
    // folder followed by the requested name, e.g. "<home>/qelta.jpg"), reduced
    // to 55 x 41 when the name contains "smallqelta.jpg" and to 320 x 240
    // otherwise. Returns the bytes written, or nothing when no frame could be
    // had (the server then sends the closed-webcam placeholder).
    std::function<std::optional<QByteArray>(const QString& filePath)> liveImage;

    // The generated site page of a folder of the served tree (`folderPath` is
    // a native path ending in '/'), as the bytes to send. Nothing when the
    // generator cannot answer; the server then answers as for a plain folder.
    std::function<std::optional<QByteArray>(const QString& folderPath)> sitePage;
};

} // namespace korvane::server

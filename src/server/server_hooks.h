#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace korvane::server {

// One camera frame for the live stream, encoded once for every viewer.
struct StreamFrame {
    // Tells frames apart: the same stamp means the same frame.
    qint64 stamp = 0;
    // Empty when the frame is the one asked about (nothing was encoded).
    QByteArray jpeg;
};

using StreamFrameHook = std::function<std::optional<StreamFrame>(qint64 after)>;

// What the server asks of the rest of the program. The server itself links
// neither the camera nor the site generator; the application wires these up.
struct ServerHooks {
    // Takes a fresh frame and writes it as a JPEG file at `filePath` (the home
    // folder followed by the requested name, e.g. "<home>/qelta.jpg"), reduced
    // to 55 x 41 when the name contains "smallqelta.jpg" and to 320 x 240
    // otherwise. Returns the bytes written, or nothing when no frame could be
    // had (the server then sends the closed-webcam placeholder).
    std::function<std::optional<QByteArray>(const QString& filePath)> liveImage;

    // Asks for the generated site page of a folder of the served tree
    // (`folderPath` is a native path ending in '/'). The answer comes through
    // `done`, exactly once and on the event thread, either before sitePage
    // returns or later (a large page text is converted off the event thread).
    // Nothing when the generator cannot answer; the server then answers as for
    // a plain folder.
    // The newest camera frame as a JPEG for the live stream. When the camera
    // still holds the frame stamped `after`, the answer carries that stamp and
    // no bytes, so an unchanged frame is never encoded again. Nothing when
    // there is no frame (the stream then shows the closed-webcam picture).
    StreamFrameHook streamFrame;

    using PageDone = std::function<void(std::optional<QByteArray> page)>;
    std::function<void(const QString& folderPath, PageDone done)> sitePage;
};

} // namespace korvane::server

#pragma once

#include <QList>
#include <QSize>
#include <QString>

#include <optional>

namespace korvane::capture {

// One entry of the device list: a camera found by GStreamer's device
// monitor, or the built-in test pattern.
struct CaptureDevice {
    enum class Kind { Camera, TestPattern };
    Kind kind = Kind::TestPattern;
    QString name;
    // The V4L2 node ("/dev/video0"); empty for the test pattern.
    QString path;
    // Sizes the camera offers, largest first; empty when unknown.
    QList<QSize> sizes;

    bool isTestPattern() const { return kind == Kind::TestPattern; }
    bool operator==(const CaptureDevice& o) const { return kind == o.kind && path == o.path; }

    static CaptureDevice testPattern();
    static CaptureDevice camera(const QString& path, const QString& name = {});
};

// Initialises GStreamer once; false (and the reason) when it cannot start.
bool ensure_gstreamer(QString* error = nullptr);

// The cameras present now, in the monitor's order, then the test pattern.
QList<CaptureDevice> list_capture_devices();

// What `--camera` asks for: "test", "none", a device node, a camera's name,
// or empty for the first camera, else the test pattern. Nothing for "none".
// An unknown name falls back to the default and says so in `message`.
std::optional<CaptureDevice> choose_device(const QString& cameraArg, const QList<CaptureDevice>& devices,
                                          QString* message = nullptr);

} // namespace korvane::capture

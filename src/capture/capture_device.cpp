/*
 * Builds the device list from GStreamer's video-source monitor, always ending it with the test
 * pattern, and picks one entry from the `--camera` argument. `ensure_gstreamer` initialises the
 * library once and is checked before any monitor is made. `sizes_of` turns each camera's caps into
 * a list of fixed sizes.
 */
#include "capture/capture_device.h"

#include <gst/gst.h>

#include <algorithm>

namespace korvane::capture {

// The test pattern's sizes are listed largest first, like a camera's list.
CaptureDevice CaptureDevice::testPattern()
{
    CaptureDevice d;
    d.kind = Kind::TestPattern;
    d.name = QStringLiteral("Test pattern");
    d.sizes = {QSize(1280, 720), QSize(800, 600), QSize(640, 480), QSize(320, 240), QSize(160, 120)};
    return d;
}

CaptureDevice CaptureDevice::camera(const QString& path, const QString& name)
{
    CaptureDevice d;
    d.kind = Kind::Camera;
    d.path = path;
    // An empty name falls back to the path, so every camera has a name to show.
    d.name = name.isEmpty() ? path : name;
    return d;
}

bool ensure_gstreamer(QString* error)
{
    // The first call's result and reason are kept; later calls never retry initialisation.
    static bool ok = false;
    static QString reason;
    static bool tried = false;
    if (!tried) {
        tried = true;
        GError* err = nullptr;
        ok = gst_init_check(nullptr, nullptr, &err);
        if (!ok) {
            reason = err ? QString::fromUtf8(err->message) : QStringLiteral("GStreamer could not start");
            if (err)
                g_error_free(err);
        }
    }
    if (!ok && error)
        *error = reason;
    return ok;
}

namespace {

QList<QSize> sizes_of(GstCaps* caps)
{
    QList<QSize> sizes;
    if (!caps)
        return sizes;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        int w = 0, h = 0;
        // Only fixed integer widths and heights count: ranges or lists make
        // `gst_structure_get_int` fail and are skipped, as are duplicates and zero sizes.
        if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h) && w > 0 && h > 0
            && !sizes.contains(QSize(w, h)))
            sizes << QSize(w, h);
    }
    // Sorted by largest area first, computed in 64 bits: 640 x 480 (307200) comes before 320 x 240
    // (76800). Equal areas have no set order.
    std::sort(sizes.begin(), sizes.end(),
              [](QSize a, QSize b) { return qint64(a.width()) * a.height() > qint64(b.width()) * b.height(); });
    return sizes;
}

} // namespace

QList<CaptureDevice> list_capture_devices()
{
    QList<CaptureDevice> devices;
    if (ensure_gstreamer()) {
        GstDeviceMonitor* monitor = gst_device_monitor_new();
        gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
        if (gst_device_monitor_start(monitor)) {
            GList* list = gst_device_monitor_get_devices(monitor);
            for (GList* l = list; l; l = l->next) {
                GstDevice* device = GST_DEVICE(l->data);
                GstStructure* props = gst_device_get_properties(device);
                const char* path = nullptr;
                if (props) {
                    // The node is read from "device.path", else from "api.v4l2.path"; a device
                    // with neither is left out.
                    path = gst_structure_get_string(props, "device.path");
                    if (!path)
                        path = gst_structure_get_string(props, "api.v4l2.path");
                }
                if (path) {
                    gchar* name = gst_device_get_display_name(device);
                    CaptureDevice d = CaptureDevice::camera(QString::fromUtf8(path), QString::fromUtf8(name));
                    g_free(name);
                    GstCaps* caps = gst_device_get_caps(device);
                    d.sizes = sizes_of(caps);
                    if (caps)
                        gst_caps_unref(caps);
                    // The same node may be offered by more than one provider.
                    if (!devices.contains(d))
                        devices << d;
                }
                if (props)
                    gst_structure_free(props);
            }
            // Each device in the list is unreffed along with the list.
            g_list_free_full(list, gst_object_unref);
            gst_device_monitor_stop(monitor);
        }
        gst_object_unref(monitor);
    }
    // Appended even when GStreamer is unavailable, so the list is never empty.
    devices << CaptureDevice::testPattern();
    return devices;
}

std::optional<CaptureDevice> choose_device(const QString& cameraArg, const QList<CaptureDevice>& devices,
                                          QString* message)
{
    const QString arg = cameraArg.trimmed();
    if (arg.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    if (arg.compare(QLatin1String("test"), Qt::CaseInsensitive) == 0)
        return CaptureDevice::testPattern();
    if (!arg.isEmpty()) {
        for (const CaptureDevice& d : devices) {
            // The first match by exact path or case-insensitive name wins.
            if (d.path == arg || d.name.compare(arg, Qt::CaseInsensitive) == 0)
                return d;
        }
        // A node that is not there now may be plugged in later; the source
        // keeps trying it.
        if (arg.startsWith(u'/'))
            return CaptureDevice::camera(arg);
        // Only an unknown name that is not a path gets a message.
        if (message)
            *message = QStringLiteral("Camera \"%1\" not found; using the first camera or the test pattern.").arg(arg);
    }
    // For an empty or unknown argument: the first real camera, else the test pattern.
    for (const CaptureDevice& d : devices) {
        if (!d.isTestPattern())
            return d;
    }
    return CaptureDevice::testPattern();
}

} // namespace korvane::capture

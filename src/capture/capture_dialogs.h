#pragma once

#include "capture/capture_controller.h"

#include <QDialog>

#include <functional>

namespace korvane::capture {

struct PreviewOptions;

// Source: the picture controls of the device, applied as they move.
QDialog* make_source_dialog(CaptureController& controller, QWidget* parent);
// Format: resolution and frame rate; applied with OK.
QDialog* make_format_dialog(CaptureController& controller, QWidget* parent);
// Display: how the form shows the preview.
QDialog* make_display_dialog(const PreviewOptions& current, std::function<void(const PreviewOptions&)> apply,
                             QWidget* parent);
// Compression: the JPEG quality of recordings.
QDialog* make_compression_dialog(CaptureController& controller, QWidget* parent);
// Shown while recording: the time so far and the Stop button (Esc too).
QDialog* make_recording_dialog(CaptureController& controller, QWidget* parent);

} // namespace korvane::capture

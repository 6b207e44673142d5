#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <functional>

namespace korvane::capture::test {

// The application object the tests share (a QApplication when the widget
// tests link one in, else a QGuiApplication on the offscreen platform).
void ensure_app();

// Runs the event loop until `done` holds or `ms` have passed.
bool wait_until(const std::function<bool()>& done, int ms = 5000);

QSize jpeg_size(const QByteArray& jpeg);
QByteArray read_file(const QString& path);

} // namespace korvane::capture::test

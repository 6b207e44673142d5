#pragma once

#include <QByteArray>
#include <QString>

namespace korvane::imaging {

// Writes `bytes` to a hidden temporary file beside `path` and renames it over
// `path`, so a reader sees either the old file or the whole new one, and a
// failed write leaves the old file as it was. When `path` existed, the new
// file takes its permissions, its access and modification times and, where
// the process may, its owner. False and the reason in `error` on failure.
bool replace_file(const QString& path, const QByteArray& bytes, QString* error = nullptr);

} // namespace korvane::imaging

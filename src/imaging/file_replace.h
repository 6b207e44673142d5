#pragma once

#include <QByteArray>
#include <QString>

namespace korvane::imaging {

// Writes `bytes` to a hidden temporary file beside `path` and renames it over
// `path`, so a reader sees either the old file or the whole new one, and a
// failed write leaves the old file as it was. When `path` existed, the new
// file takes its permissions, its access and modification times and, where
// the process may, its owner. False and the reason in `error` on failure.
//
// Renaming over an existing file makes ext4 start writing the new data out
// at once (its guard against empty files after a crash), which costs
// milliseconds on a busy disk. Files rewritten on every request (the live
// image) use `Replace::Quick`: the old name is removed just before the
// rename, so a reader still never sees part of a file, only for an instant
// none at all.
enum class Replace { Safe, Quick };
bool replace_file(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                  Replace how = Replace::Safe);

} // namespace korvane::imaging

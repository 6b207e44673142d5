#pragma once

#include <QByteArray>
#include <QString>

namespace korvane::imaging {

// Writes `bytes` to a hidden temporary file beside `path` and renames it over
// `path`, so a reader sees either the old file or the whole new one. Every
// step is checked (each write, the flush to disk, the close and the rename):
// when any fails, the temporary is removed, the old file stays exactly as it
// was, the failure is logged on standard error and the reason is put in
// `error`. A full disk therefore never empties a file that held data.
//
// When `path` existed, the new file takes its permissions and, where the
// process may, its owner and group. Its modification time is the time of the
// write: a file whose content changed must look changed to caches, backups
// and `make`.
//
// Renaming over an existing file makes ext4 start writing the new data out
// at once (its guard against empty files after a crash), which costs
// milliseconds on a busy disk. Files rewritten on every request (the live
// image) use `Replace::Quick`: they skip the flush to disk, and the old name
// is removed just before the rename, so a reader still never sees part of a
// file, only for an instant none at all.
enum class Replace { Safe, Quick };
bool replace_file(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                  Replace how = Replace::Safe);

} // namespace korvane::imaging

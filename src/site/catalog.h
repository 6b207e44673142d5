#pragma once

#include <QString>
#include <QStringList>

namespace korvane::site {

// At most this many pictures (56 groups of six) are listed in a catalog.
inline constexpr int kCatalogMax = 336;

// A file counts as a picture when the text after the last "." of its name
// (the whole name when it has none), upper-cased, occurs in "BMPJPGJPEGGIF".
// This is a substring test: "photo.PEG", "x.g" and "name." count too, PNG
// does not.
bool is_picture_name(QStringView fileName);

// The name a picture is listed under: its own, or the closed-webcam picture
// when the name holds "<", ">" or "&", which would break the XML.
QString catalog_name(const QString& fileName);

// The catalog lines (without line ends) of a folder's pictures, given in the
// folder's order: a header, groups of six named I0 to I5, the last group
// completed with the closed-webcam picture, at most 336 pictures.
QStringList catalog_lines(const QStringList& pictures);

// The catalog file's bytes: every line followed by CR LF, Windows-1252.
QByteArray catalog_bytes(const QStringList& pictures);

} // namespace korvane::site

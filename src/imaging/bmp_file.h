#pragma once

#include "imaging/c_dib_section.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace korvane::imaging {

// The picture as a Windows BMP file: file header, 40-byte info header, then
// the scan lines exactly as the section holds them (bottom-up, padded).
QByteArray encode_bmp(const cDIBSection& picture);

// Writes the BMP file whole (temporary file and rename). False on failure.
bool write_bmp_file(const cDIBSection& picture, const QString& path, QString* error = nullptr);

// Reads an uncompressed 24-bit BMP (the kind written above; top-down files
// too). Nothing for any other kind or a damaged file.
std::optional<cDIBSection> decode_bmp(const QByteArray& bmp);
std::optional<cDIBSection> read_bmp_file(const QString& path);

} // namespace korvane::imaging

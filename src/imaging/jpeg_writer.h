#pragma once

#include "imaging/c_dib_section.h"
#include "imaging/file_replace.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace korvane::imaging {

// An encoder failure as the program reports it: number 26001, the module as
// source, and the text naming the step and its code.
struct JpegError {
    int number = 0;
    QString source;
    QString description;
};

// Encodes the picture at a quality of 1 ... 100 (out-of-range values are
// held inside it). Nothing when the encoder cannot be had or fails.
std::optional<QByteArray> encode_jpeg(const cDIBSection& picture, int quality, JpegError* error = nullptr);

// Decodes a JPEG into a picture; nothing for data that is not a JPEG.
std::optional<cDIBSection> decode_jpeg(const QByteArray& jpeg);

// Encodes the picture to a JPEG file. The file is replaced whole (temporary
// file and rename): a failure leaves an older file untouched, a success keeps
// the older file's permissions and owner and takes a new modification time.
// `written` receives the bytes.
bool SaveJPEGFile(const cDIBSection& picture, const QString& path, int quality, JpegError* error = nullptr,
                  QByteArray* written = nullptr, Replace how = Replace::Safe);

// Writes an already encoded picture to a JPEG file the way SaveJPEGFile
// does, with the same error when the file cannot be written.
bool WriteJPEGFile(const QByteArray& jpeg, const QString& path, JpegError* error = nullptr,
                   Replace how = Replace::Safe);

} // namespace korvane::imaging

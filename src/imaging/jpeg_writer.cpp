/*
 * Encodes pictures to JPEG with TurboJPEG, decodes them back, and writes encoded bytes through
 * replace_file. BGR and the bottom-up flag are passed straight to TurboJPEG, so a section's padded
 * rows go in and come out without conversion. encode_jpeg reuses one compressor and one output
 * buffer per thread. SaveJPEGFile is encode_jpeg followed by WriteJPEGFile. Each failure in the
 * save paths is logged and filled into a JpegError through set_error.
 */
#include "imaging/jpeg_writer.h"

#include "imaging/file_replace.h"

#include <QCoreApplication>
#include <QtDebug>

#include <turbojpeg.h>

namespace korvane::imaging {

namespace {

// One encoder and one output buffer for the life of the thread: the live
// image encodes on every request, and creating them each time costs more
// than the encoding of a small picture.
struct Encoder {
    // tjInitCompress can return null; the Encoder is built once per thread, so a failed start
    // stays failed for that thread and each call reports it.
    tjhandle handle = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long capacity = 0;
    ~Encoder()
    {
        if (buffer)
            tjFree(buffer);
        if (handle)
            tjDestroy(handle);
    }
};

QString module_source()
{
    QString title = QCoreApplication::applicationName();
    if (title.isEmpty())
        title = QStringLiteral("Korvane");
    return title + QStringLiteral(".mIntelJPEGLibrary");
}

void set_error(JpegError* error, const QString& description)
{
    if (!error)
        return;
    // Every failure carries the same number; only the description tells the steps apart.
    error->number = 26001;
    error->source = module_source();
    error->description = description;
}

} // namespace

std::optional<QByteArray> encode_jpeg(const cDIBSection& picture, int quality, JpegError* error)
{
    // thread_local gives each thread its own handle and buffer, and they are released by ~Encoder
    // when the thread ends.
    thread_local Encoder encoder;
    if (!encoder.handle) {
        set_error(error, QStringLiteral("Failed to initialise the IJL library: ") + QString::number(-1));
        return std::nullopt;
    }
    if (picture.isEmpty()) {
        set_error(error, QStringLiteral("Failed to save to JPG ") + QString::number(-1));
        return std::nullopt;
    }
    // On entry, size tells TurboJPEG how large the reused buffer is; on return, it holds the
    // JPEG's length.
    unsigned long size = encoder.capacity;
    const int rc = tjCompress2(encoder.handle, picture.bits(), picture.Width(), picture.BytesPerScanLine(),
                               picture.Height(), TJPF_BGR, &encoder.buffer, &size, TJSAMP_420,
                               std::clamp(quality, 1, 100), TJFLAG_BOTTOMUP);
    // TurboJPEG may have grown the buffer; it stays ours for the next call.
    if (encoder.buffer)
        encoder.capacity = std::max(encoder.capacity, size);
    if (rc != 0) {
        set_error(error, QStringLiteral("Failed to save to JPG ") + QString::number(rc) + QStringLiteral(" (")
                             + QString::fromLocal8Bit(tjGetErrorStr2(encoder.handle)) + u')');
        return std::nullopt;
    }
    // The bytes are copied out because the next call on this thread writes over the shared buffer.
    return QByteArray(reinterpret_cast<const char*>(encoder.buffer), qsizetype(size));
}

std::optional<cDIBSection> decode_jpeg(const QByteArray& jpeg)
{
    // Unlike the encoder, a decompressor is made and destroyed on each call.
    tjhandle handle = tjInitDecompress();
    if (!handle)
        return std::nullopt;
    std::optional<cDIBSection> result;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.constData());
    if (tjDecompressHeader3(handle, data, (unsigned long)jpeg.size(), &width, &height, &subsampling, &colourspace)
        == 0) {
        cDIBSection picture;
        // Create rejects the header's size when it is over the side limit, so no pixels are
        // decoded for it; otherwise rows are written bottom-up into the padded lines.
        if (picture.Create(width, height)
            && tjDecompress2(handle, data, (unsigned long)jpeg.size(), picture.DIBSectionBitsPtr(), width,
                             picture.BytesPerScanLine(), height, TJPF_BGR, TJFLAG_BOTTOMUP)
                   == 0)
            result = std::move(picture);
    }
    // Reached on every path once the handle exists, so it is always released.
    tjDestroy(handle);
    return result;
}

bool SaveJPEGFile(const cDIBSection& picture, const QString& path, int quality, JpegError* error,
                  QByteArray* written, Replace how)
{
    JpegError local;
    // Falls back to a local error, so that the log line and WriteJPEGFile always have one to fill.
    JpegError* err = error ? error : &local;
    const std::optional<QByteArray> jpeg = encode_jpeg(picture, quality, err);
    if (!jpeg) {
        qWarning().noquote() << err->source << err->number << err->description;
        return false;
    }
    // The bytes are handed out before the write, so the caller has them even when the file cannot
    // be written.
    if (written)
        *written = *jpeg;
    return WriteJPEGFile(*jpeg, path, err, how);
}

bool WriteJPEGFile(const QByteArray& jpeg, const QString& path, JpegError* error, Replace how)
{
    QString reason;
    if (!replace_file(path, jpeg, &reason, how)) {
        JpegError local;
        JpegError* err = error ? error : &local;
        // -1 stands in for a library code here; the path and replace_file's reason say what went
        // wrong.
        set_error(err, QStringLiteral("Failed to save to JPG ") + QString::number(-1) + QStringLiteral(" (")
                           + path + QStringLiteral(": ") + reason + u')');
        qWarning().noquote() << err->source << err->number << err->description;
        return false;
    }
    return true;
}

} // namespace korvane::imaging

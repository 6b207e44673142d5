/*
 * Reads and writes the page editor's RTF files. Plain text becomes one paragraph per line in the
 * editor's default format, documents pass through RtfReader and RtfWriter, and each save goes
 * through writeWhole, which replaces the target file whole. The free functions work from a path
 * alone; EditorFileOps also keeps the current document, which its load, save, NEW and ENREG
 * commands replace or write out.
 */
#include "site/editor_file_ops.h"

#include "core/fs_resolve.h"
#include "site/rtf_reader.h"
#include "site/rtf_writer.h"

#include "imaging/file_replace.h"

#include <QFile>

namespace korvane::site {

namespace {

// Larger files are no page text; reading stops short of exhausting memory.
constexpr qint64 kMaxRtfFile = 64LL * 1024 * 1024;

RtfFileStatus writeWhole(const QString& path, const QByteArray& bytes)
{
    // Written aside and renamed over the old file, so a failed save never
    // leaves half a page behind.
    return imaging::replace_file(path, bytes) ? RtfFileStatus::Ok : RtfFileStatus::CannotWrite;
}

// A document of a single empty paragraph: the state at construction, after NEW, and the document
// of a file that cannot be read.
RtfDocument emptyDocument()
{
    RtfDocument doc;
    doc.paragraphs.append(RtfParagraph{});
    return doc;
}

} // namespace

RtfCharFormat editorDefaultFormat()
{
    RtfCharFormat f;
    f.font = QStringLiteral("verdana");
    f.size = 10.0;
    return f;
}

RtfDocument documentFromPlainText(const QString& text, const RtfCharFormat& format)
{
    RtfDocument doc;
    RtfParagraph para;
    qsizetype start = 0;
    const qsizetype n = text.size();
    // i runs up to n inclusive, so the text after the last line end still closes a paragraph. ""
    // gives one empty paragraph; "a\n" gives "a" and then an empty one.
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && text[i] != u'\r' && text[i] != u'\n')
            continue;
        para.append(text.mid(start, i - start), format);
        doc.paragraphs.append(para);
        para = RtfParagraph{};
        // CR LF is one break. For "a\r\nb", i stops at the CR and skips the LF, and the next line
        // starts at "b", giving two paragraphs. "a\r\rb" gives three.
        if (i < n && text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    return doc;
}

RtfLoadResult LoadTextRtf(const QString& path)
{
    RtfLoadResult result;
    QFile file(path);
    // The size is checked before readAll, so an oversized file is refused as CannotRead without
    // being loaded.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxRtfFile) {
        result.status = RtfFileStatus::CannotRead;
        result.document = emptyDocument();
        return result;
    }
    RtfReadResult read = RtfReader::read(file.readAll());
    // Any reader status other than Ok maps to NotRtf, and the reader's document is passed on even
    // then.
    result.status = read.status == RtfReadStatus::Ok ? RtfFileStatus::Ok : RtfFileStatus::NotRtf;
    result.document = std::move(read.document);
    return result;
}

RtfFileStatus SaveTextRtf(const QString& text, const QString& path)
{
    const RtfCharFormat format = editorDefaultFormat();
    return writeWhole(path, RtfWriter::write(documentFromPlainText(text, format), format));
}

EditorFileOps::EditorFileOps()
    : m_document(emptyDocument())
{
}

RtfFileStatus EditorFileOps::LoadTextRtf(const QString& path)
{
    RtfLoadResult loaded = site::LoadTextRtf(path);
    // The held document changes only on Ok, so NotRtf and CannotRead both leave the current text
    // in place.
    if (loaded.status == RtfFileStatus::Ok)
        m_document = std::move(loaded.document);
    return loaded.status;
}

RtfFileStatus EditorFileOps::SaveTextRtf(const QString& text, const QString& path)
{
    // The held document is replaced before writing, so it holds the new text even when the write
    // fails.
    m_document = documentFromPlainText(text, editorDefaultFormat());
    return writeWhole(path, RtfWriter::write(m_document, editorDefaultFormat()));
}

void EditorFileOps::nouveau()
{
    m_document = emptyDocument();
}

RtfFileStatus EditorFileOps::rafraichir(const QString& selectedFolder) const
{
    // Without a folder there is no page file to write, so CannotWrite is returned without touching
    // the disk.
    if (selectedFolder.isEmpty())
        return RtfFileStatus::CannotWrite;
    return writeWhole(pageFile(selectedFolder),
                      RtfWriter::write(m_document, editorDefaultFormat()) + "\r\n");
}

QString EditorFileOps::pageFile(const QString& folder)
{
    return core::resolve_ci(folder, u"qeltaPage.rtf").native;
}

} // namespace korvane::site

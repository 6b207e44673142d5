#pragma once

#include "site/rtf_document.h"

#include <QString>

namespace korvane::site {

enum class RtfFileStatus {
    Ok,
    CannotRead,  // missing or unreadable file
    NotRtf,      // the file is there but holds no RTF document
    CannotWrite, // the file (or its folder) cannot be written
};

struct RtfLoadResult {
    RtfFileStatus status = RtfFileStatus::Ok;
    RtfDocument document;
};

// The editor's format for text it is given: "verdana", 10 points, black.
RtfCharFormat editorDefaultFormat();

// A plain text as the editor holds it after its whole content was replaced:
// one paragraph per line (CR LF, LF or CR), all in `format`.
RtfDocument documentFromPlainText(const QString& text, const RtfCharFormat& format);

// `LoadTextRtf`: the RTF document stored at path.
RtfLoadResult LoadTextRtf(const QString& path);

// `SaveTextRtf`: `text` in the editor's Verdana, written as an RTF file at
// path (replacing it). Used for the default text of a new page.
RtfFileStatus SaveTextRtf(const QString& text, const QString& path);

// The document of the page editor and the file commands of its toolbar,
// without the window: the editor window displays `document()` and hands
// edits back through setDocument().
class EditorFileOps
{
public:
    EditorFileOps();

    const RtfDocument& document() const { return m_document; }
    void setDocument(const RtfDocument& document) { m_document = document; }

    // Loads the file at path; on failure the current text stays.
    RtfFileStatus LoadTextRtf(const QString& path);
    // Replaces the text by `text` in Verdana and saves it at path.
    RtfFileStatus SaveTextRtf(const QString& text, const QString& path);
    // "NEW": the text is emptied.
    void nouveau();
    // "ENREG": the document, as RTF followed by CR LF, replaces the file
    // "qeltaPage.rtf" of the selected page folder.
    RtfFileStatus rafraichir(const QString& selectedFolder) const;

    // The page file of a folder, with the spelling already on disk if any.
    static QString pageFile(const QString& folder);

private:
    RtfDocument m_document;
};

} // namespace korvane::site

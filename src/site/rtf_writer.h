#pragma once

#include "site/rtf_document.h"

#include <QByteArray>

namespace korvane::site {

// Writes a document as RTF in the style of WordPad's own files (font and
// colour tables, \pard paragraphs, character formatting switched on and off
// between runs), readable by this program's reader, WordPad, Word and
// LibreOffice alike. Text outside Windows-1252 goes out as \u escapes with a
// "?" for readers that know none.
class RtfWriter
{
public:
    static QByteArray write(const RtfDocument& document);
    // `base` is the format an empty document (or one starting with an empty
    // paragraph) is written in, as an editor keeps it for the next typing.
    static QByteArray write(const RtfDocument& document, const RtfCharFormat& base);
};

} // namespace korvane::site

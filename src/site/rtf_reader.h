#pragma once

#include "site/rtf_document.h"

#include <QByteArray>

#include <functional>

namespace korvane::site {

enum class RtfReadStatus {
    Ok,
    NotRtf, // the bytes do not start with an RTF group ("{\rtf")
};

struct RtfReadResult {
    RtfReadStatus status = RtfReadStatus::Ok;
    RtfDocument document; // always holds at least one paragraph
};

// Reads RTF as WordPad, LibreOffice and Word write it: font and colour
// tables, character formatting, paragraph alignment, the document's code
// page and Unicode escapes; pictures, objects, style sheets, document
// information, headers and every other destination it does not know are
// skipped. Damaged input (unbalanced or truncated groups, absurd numbers, deep
// nesting, binary data) gives whatever text could be read; reading is linear
// in the size of the input and never fails on content.
class RtfReader
{
public:
    static RtfReadResult read(const QByteArray& rtf);

    // The same reading, each paragraph handed to `paragraph` as soon as it
    // ends instead of kept: a large document then never exists whole in
    // memory (its model takes about ten times the file's size). Nothing is
    // handed over for bytes that are not RTF.
    using ParagraphSink = std::function<void(RtfParagraph&& paragraph)>;
    static RtfReadStatus read(const QByteArray& rtf, const ParagraphSink& paragraph);

    // The format of text that sets nothing: the RTF defaults (12 points,
    // automatic colour) in the document's default font.
    static constexpr double kDefaultSize = 12.0;
    static QString defaultFontName() { return QStringLiteral("Times New Roman"); }
};

} // namespace korvane::site

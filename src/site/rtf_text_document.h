#pragma once

#include "site/rtf_document.h"

#include <QTextCharFormat>

class QTextDocument;

namespace korvane::site {

// The bridge between the editor's QTextDocument and the page's rich-text
// model: what the editor shows is what the converter turns into the page, so
// both directions carry exactly the model's formatting (font name as
// spelled, size in points, colour, bold, italic, underline, strike-through,
// vertical offset in twips, paragraph alignment).

// The vertical offset in twips, kept on the character format: a text format
// only knows raised or lowered, the page wants the distance.
inline constexpr int kOffsetProperty = QTextFormat::UserProperty + 1;

QTextCharFormat text_char_format(const RtfCharFormat& format);
// `fallback` supplies what the character format does not say (a font or a
// size the document only has by default).
RtfCharFormat rtf_char_format(const QTextCharFormat& format, const RtfCharFormat& fallback);

// A paragraph's alignment as the page knows it: left, right, centre, or
// justified for anything else.
RtfAlignment rtf_alignment(Qt::Alignment alignment);

// Replaces the whole content of `document` by the model.
void fill_text_document(QTextDocument& document, const RtfDocument& model);
// The model of the document's content. Line breaks inside a paragraph start
// a paragraph of their own, as the page shows them; embedded objects are
// left out.
RtfDocument rtf_document(const QTextDocument& document, const RtfCharFormat& fallback);

} // namespace korvane::site
